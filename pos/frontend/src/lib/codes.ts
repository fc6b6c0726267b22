// A six-digit entry (codes and PINs): digits only, pasting spreads, backspace and arrows move, and
// it hands the code on once, when the sixth digit arrives.
export const codeLength = 6;

export class CodeEntry {
  digits: string[] = Array(codeLength).fill('');
  focus = 0;
  private submitted = false;

  constructor(private readonly onComplete: (code: string) => void) {}

  get value(): string {
    return this.digits.join('');
  }

  // Typed or pasted text at a box: its digits fill from there on; anything else is ignored.
  input(at: number, text: string): void {
    if (this.submitted) return;
    const digits = text.replace(/\D/g, '');
    if (digits === '') return;
    let i = at;
    for (const d of digits) {
      if (i >= codeLength) break;
      this.digits[i++] = d;
    }
    this.focus = Math.min(i, codeLength - 1);
    this.check();
  }

  // The on-screen keypad: the next empty box.
  press(digit: string): void {
    const at = this.digits.indexOf('');
    if (at >= 0) this.input(at, digit);
  }

  backspace(at: number): void {
    if (this.submitted) return;
    if (this.digits[at] !== '') {
      this.digits[at] = '';
      this.focus = at;
    } else if (at > 0) {
      this.digits[at - 1] = '';
      this.focus = at - 1;
    }
  }

  // Keypad backspace: the last filled box.
  erase(): void {
    for (let i = codeLength - 1; i >= 0; i--) {
      if (this.digits[i] !== '') return this.backspace(i);
    }
  }

  move(at: number, by: number): void {
    this.focus = Math.max(0, Math.min(codeLength - 1, at + by));
  }

  // After a failed code: empty again, first box, ready for the next.
  clear(): void {
    this.digits = Array(codeLength).fill('');
    this.focus = 0;
    this.submitted = false;
  }

  private check(): void {
    if (this.digits.every((d) => d !== '')) {
      this.submitted = true;
      this.onComplete(this.value);
    }
  }
}
