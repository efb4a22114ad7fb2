import { describe, expect, it } from 'vitest';
import { groupAccessCode, visibleBidi } from './bidi';

describe('visibleBidi', () => {
  it.each([
    ['Rechnung\u202Efdp.exe', 'Rechnung⟨U+202E⟩fdp.exe'],
    ['\u2066a\u2069\u200e\u200f\u061c', '⟨U+2066⟩a⟨U+2069⟩⟨U+200E⟩⟨U+200F⟩⟨U+061C⟩'],
    ['<b>fett</b> שלום', '<b>fett</b> שלום'],
    // Zero-width and other invisible format characters, line and paragraph
    // separators, control characters.
    ['a\u200bb\u2028c.txt', 'a⟨U+200B⟩b⟨U+2028⟩c.txt'],
    ['carriage\rFORGED-CR.txt', 'carriage⟨U+000D⟩FORGED-CR.txt'],
    ['Zeile\nneu\u001b[2Jweg', 'Zeile⟨U+000A⟩neu⟨U+001B⟩[2Jweg'],
    [
      '\u0000\t\u007f\u0085\u00ad\u200d\u2060\ufeff\u2029',
      '⟨U+0000⟩⟨U+0009⟩⟨U+007F⟩⟨U+0085⟩⟨U+00AD⟩⟨U+200D⟩⟨U+2060⟩⟨U+FEFF⟩⟨U+2029⟩',
    ],
    ['Etikett\u{e0041}', 'Etikett⟨U+E0041⟩'],
    // Blanks of every width, combining marks and emoji stay as they are.
    ['a b\u00a0c\u202fd\u3000e\u0301 😀\u2764\ufe0f', 'a b\u00a0c\u202fd\u3000e\u0301 😀\u2764\ufe0f'],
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
