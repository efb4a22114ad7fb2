import { describe, expect, it } from 'vitest';
import { groupAccessCode, visibleBidi } from './bidi';

describe('visibleBidi', () => {
  it.each([
    ['Rechnung\u202Efdp.exe', 'Rechnung⟨U+202E⟩fdp.exe'],
    ['\u2066a\u2069\u200e\u200f\u061c', '⟨U+2066⟩a⟨U+2069⟩⟨U+200E⟩⟨U+200F⟩⟨U+061C⟩'],
    ['<b>fett</b> שלום', '<b>fett</b> שלום'],
  ])('%j shows as %j', (name, shown) => {
    expect(visibleBidi(name)).toBe(shown);
  });
});

describe('groupAccessCode', () => {
  it.each([
    ['12345678', '1234 5678'],
    ['00001234', '0000 1234'],
    ['1234', '1234'],
    ['abc', 'abc'],
  ])('%s shows as %s', (code, shown) => {
    expect(groupAccessCode(code)).toBe(shown);
  });
});
