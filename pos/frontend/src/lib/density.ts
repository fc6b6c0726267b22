// Display density: the root font size for the till's `density` setting and the window's size.
export type Density = 'compact' | 'normal' | 'large' | 'auto';

const sizes = { compact: 14, normal: 16, large: 18 } as const;

export function resolveDensity(setting: string, width: number, height: number): 'compact' | 'normal' | 'large' {
  if (setting === 'compact' || setting === 'normal' || setting === 'large') return setting;
  // `auto`, and anything the page does not know yet
  return height < 720 || width < 1200 ? 'compact' : 'normal';
}

export function rootFontPx(setting: string, width: number, height: number): number {
  return sizes[resolveDensity(setting, width, height)];
}
