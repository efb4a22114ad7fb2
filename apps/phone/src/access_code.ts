// The access code field. The PC shows the code in two groups ("4197 1907"),
// and people type or paste it that way, sometimes with a dash or a dot
// between the groups. The field drops such separators as they arrive, so
// that the code as shown can be typed; its limit counts what is left, so a
// pasted "4197 1907" keeps its last digit. The browser's own limit
// (maxlength) counts the blank and cuts that digit before the page sees
// the text, so the field has none and keeps its limit here.
export const accessCodeLength = 8;

// Blanks of every kind, dashes and the punctuation written between groups of
// digits, and invisible characters a copied code may carry.
const separators = /[\s\p{Z}\p{Pd}\p{Cf}.,/·_]/gu;

export interface CodeEdit {
  value: string;
  caret: number;
}

const withoutSeparators = (text: string) => text.replace(separators, '');

function commonPrefixLength(a: string, b: string): number {
  let length = 0;
  while (length < a.length && length < b.length && a[length] === b[length]) length += 1;
  return length;
}

// What the field holds after an edit: `before` is the field's text before
// it, `after` the text the browser made of it, with the caret at `caret`
// (just after what was typed or pasted). The text after the caret is kept,
// the inserted text loses its separators and is cut to the room left, as
// maxlength would cut it. Without a known text before (an autofill), the
// whole text is taken, up to the limit.
export function acceptCodeEdit(before: string | null, after: string, caret: number): CodeEdit {
  const tail = after.slice(caret);
  if (before === null || caret < 0 || caret > after.length || !before.endsWith(tail)) return wholeText(after, caret);
  const start = commonPrefixLength(before.slice(0, before.length - tail.length), after.slice(0, caret));
  const head = withoutSeparators(before.slice(0, start));
  const rest = withoutSeparators(tail);
  const room = Math.max(0, accessCodeLength - head.length - rest.length);
  const inserted = withoutSeparators(after.slice(start, caret)).slice(0, room);
  return { value: head + inserted + rest, caret: head.length + inserted.length };
}

function wholeText(after: string, caret: number): CodeEdit {
  const value = withoutSeparators(after).slice(0, accessCodeLength);
  const beforeCaret = withoutSeparators(after.slice(0, Math.max(0, caret))).length;
  return { value, caret: Math.min(beforeCaret, value.length) };
}
