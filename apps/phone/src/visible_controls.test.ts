import { describe, expect, it } from 'vitest';
import { showBidiControls } from './visible_controls';

describe('showBidiControls', () => {
  it.each([
    ['Bericht\u202Egpj.exe', 'Bericht⟨U+202E⟩gpj.exe'],
    ['\u061Ca\u200Eb\u200Fc', '⟨U+061C⟩a⟨U+200E⟩b⟨U+200F⟩c'],
    ['\u202A\u202B\u202C\u202D', '⟨U+202A⟩⟨U+202B⟩⟨U+202C⟩⟨U+202D⟩'],
    ['\u2066\u2067\u2068\u2069', '⟨U+2066⟩⟨U+2067⟩⟨U+2068⟩⟨U+2069⟩'],
    // Neighbours of the ranges, zero-width and other scripts stay as they are.
    ['\u200D\u2029\u206A\u2065\u061B\u202F', '\u200D\u2029\u206A\u2065\u061B\u202F'],
    ['Straße 12:30 \u05E9\u05DC\u05D5\u05DD.txt', 'Straße 12:30 \u05E9\u05DC\u05D5\u05DD.txt'],
    ['😀\u202E😀', '😀⟨U+202E⟩😀'],
  ])('%j', (name, shown) => {
    expect(showBidiControls(name)).toBe(shown);
  });
});
