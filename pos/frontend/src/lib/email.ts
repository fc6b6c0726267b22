// Some characters, the at sign, some characters, a dot, some characters, and no spaces.
export function looksLikeEmail(text: string): boolean {
  return /^[^\s@]+@[^\s]+\.[^\s]+$/.test(text) && !/\s/.test(text);
}
