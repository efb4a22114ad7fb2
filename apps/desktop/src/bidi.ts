// Bidirectional controls in a name from outside could reorder what the user
// reads (a file "abc\u202Etxt.exe" shown as "abcexe.txt"); they are shown
// as visible marks instead.
const bidiControls = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/gu;

export function visibleBidi(text: string): string {
  return text.replace(bidiControls, (char) => `⟨U+${char.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}⟩`);
}

// Shows eight digits in a row as two groups of four.
export function groupAccessCode(code: string): string {
  return code.replace(/\d{8}/u, (digits) => `${digits.slice(0, 4)} ${digits.slice(4)}`);
}
