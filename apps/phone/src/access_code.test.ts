import { describe, expect, it } from 'vitest';
import { acceptCodeEdit } from './access_code';

// Types `keys` one by one at the end of the field, as a keyboard does.
function typed(keys: string): string {
  let value = '';
  for (const key of keys) value = acceptCodeEdit(value, value + key, value.length + 1).value;
  return value;
}

describe('acceptCodeEdit', () => {
  it.each([
    ['4197 1907', '41971907'],
    ['4197-1907', '41971907'],
    ['4197.1907', '41971907'],
    ['12345678 9', '12345678'],
    [' 1 2 3 4 ', '1234'],
    ['4197\u00A01907', '41971907'],
  ])('typing %j gives %j', (keys, value) => {
    expect(typed(keys)).toBe(value);
  });

  it.each([
    // before, after the browser's edit, caret → value, caret
    ['', '4197 1907', 9, '41971907', 8],
    ['', '4197\u20091907\u200B', 10, '41971907', 8],
    ['', ' 4197 1907 ', 11, '41971907', 8],
    ['', '4197 1907 1234', 14, '41971907', 8],
    ['12', '124197 1907', 11, '12419719', 8],
    ['41971907', '4197 1907', 9, '41971907', 8],
    // A paste in the middle keeps the text after the caret.
    ['1278', '12 34 5678', 8, '12345678', 6],
    ['1278', '12 34 56 78', 9, '12345678', 6],
    // A full field takes nothing more, wherever the caret stands.
    ['12345678', '123945678', 4, '12345678', 3],
    ['12345678', '123456789', 9, '12345678', 8],
    // Deleting and replacing a selection.
    ['1234', '123', 3, '123', 3],
    ['1234', '134', 1, '134', 1],
    ['12345678', '12 9 78', 5, '12978', 3],
    // Letters stay for the field's pattern to refuse.
    ['', '4197a1907', 9, '4197a190', 8],
  ])('%j, then %j with the caret at %i gives %j', (before, after, caret, value, at) => {
    expect(acceptCodeEdit(before, after, caret)).toEqual({ value, caret: at });
  });

  it('an edit the field did not see coming takes the whole text', () => {
    expect(acceptCodeEdit(null, '4197 1907', 9)).toEqual({ value: '41971907', caret: 8 });
    expect(acceptCodeEdit(null, '4197 1907', 4)).toEqual({ value: '41971907', caret: 4 });
    expect(acceptCodeEdit('999', '4197 1907', 9)).toEqual({ value: '41971907', caret: 8 });
  });
});
