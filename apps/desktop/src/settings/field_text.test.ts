import { describe, expect, it } from 'vitest';
import { limitEdit, portFromText } from './field_text';

describe('port as typed', () => {
  it.each([
    ['8765', 8765],
    ['1024', 1024],
    ['09000', 9000],
    ['', 0],
    ['8.765', 0],
    ['8,765', 0],
    ['1e4', 0],
    ['-8765', 0],
    ['８７６５', 0],
    ['99999999999999999999', Number('99999999999999999999')],
  ])('%j gives %s', (text, port) => {
    expect(portFromText(text)).toBe(port);
  });
});

describe('a field limited to code points', () => {
  const smile = '😀';
  it.each([
    // previous, next, max, text, caret (-1: the edit is taken as it is)
    ['', smile.repeat(64), 64, smile.repeat(64), -1],
    [smile.repeat(64), smile.repeat(65), 64, smile.repeat(64), 128],
    ['x'.repeat(64), 'x'.repeat(32) + 'y' + 'x'.repeat(32), 64, 'x'.repeat(64), 32],
    ['abc', 'aXYZbc', 5, 'aXYbc', 3],
    ['abcde', 'aXYZe', 5, 'aXYZe', -1],
    ['abcde', 'a' + smile.repeat(5) + 'e', 5, 'a' + smile.repeat(3) + 'e', 7],
  ] as const)('%j then %j within %i', (previous, next, max, text, caret) => {
    expect(limitEdit(previous, next, max)).toEqual({ text, caret });
  });
});
