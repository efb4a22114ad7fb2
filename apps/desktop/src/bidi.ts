// A name from outside may carry characters that draw nothing or act on the
// text around them: bidirectional controls reorder it (a file
// "abc\u202Etxt.exe" shown as "abcexe.txt"), a zero-width space or a line
// separator hides or breaks it, a carriage return or an escape hides what
// stands between. Every control, format and line or paragraph separator
// character is shown as a visible mark instead.
const invisibleCharacters = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/gu;

export function visibleBidi(text: string): string {
  return text.replace(
    invisibleCharacters,
    (char) => `⟨U+${char.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}⟩`,
  );
}

// Shows eight digits in a row as two groups of four.
export function groupAccessCode(code: string): string {
  return code.replace(/\d{8}/u, (digits) => `${digits.slice(0, 4)} ${digits.slice(4)}`);
}
