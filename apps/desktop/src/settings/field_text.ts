// What the text fields hand to the draft.

export const maxProfileNameCodePoints = 64;

// The port as typed: digits only. Anything else ("8.765", "1e4", a field the
// engine holds as not a number) gives 0, which the page check rejects, so a
// typo never becomes another valid port.
export function portFromText(text: string): number {
  return /^[0-9]+$/.test(text) ? Number(text) : 0;
}

const codePointCount = (text: string) => [...text].length;

function firstCodePoints(text: string, max: number): string {
  const codePoints = [...text];
  return codePoints.length <= max ? text : codePoints.slice(0, max).join('');
}

// An edit of a field limited to `max` code points, as a maxLength would take
// it (which counts UTF-16 units, so it stops at half as many characters
// outside the BMP): of the inserted text only what fits is kept. Answers the
// text and the caret after the kept insertion.
export function limitEdit(previous: string, next: string, max: number): { text: string; caret: number } {
  if (codePointCount(next) <= max) return { text: next, caret: -1 };
  const previousPoints = [...previous];
  const nextPoints = [...next];
  let prefix = 0;
  while (
    prefix < previousPoints.length &&
    prefix < nextPoints.length &&
    previousPoints[prefix] === nextPoints[prefix]
  ) {
    prefix += 1;
  }
  let suffix = 0;
  while (
    suffix < previousPoints.length - prefix &&
    suffix < nextPoints.length - prefix &&
    previousPoints[previousPoints.length - 1 - suffix] === nextPoints[nextPoints.length - 1 - suffix]
  ) {
    suffix += 1;
  }
  const removed = previousPoints.length - prefix - suffix;
  const inserted = nextPoints.slice(prefix, nextPoints.length - suffix);
  const room = Math.max(0, max - (previousPoints.length - removed));
  const head = [...nextPoints.slice(0, prefix), ...inserted.slice(0, room)].join('');
  const tail = nextPoints.slice(nextPoints.length - suffix).join('');
  return { text: firstCodePoints(head + tail, max), caret: head.length };
}
