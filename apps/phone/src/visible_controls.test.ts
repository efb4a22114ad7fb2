import { describe, expect, it } from 'vitest';
import { showInvisibleCharacters } from './visible_controls';

describe('showInvisibleCharacters', () => {
  it.each([
    // Bidirectional controls.
    ['Bericht\u202Egpj.exe', 'Bericht⟨U+202E⟩gpj.exe'],
    ['\u061Ca\u200Eb\u200Fc', '⟨U+061C⟩a⟨U+200E⟩b⟨U+200F⟩c'],
    ['\u202A\u202B\u202C\u202D', '⟨U+202A⟩⟨U+202B⟩⟨U+202C⟩⟨U+202D⟩'],
    ['\u2066\u2067\u2068\u2069', '⟨U+2066⟩⟨U+2067⟩⟨U+2068⟩⟨U+2069⟩'],
    // Zero-width and other invisible format characters, line and paragraph
    // separators.
    ['a\u200Bb\u2028c.txt', 'a⟨U+200B⟩b⟨U+2028⟩c.txt'],
    ['\u200C\u200D\u2060\uFEFF\u00AD\u2029', '⟨U+200C⟩⟨U+200D⟩⟨U+2060⟩⟨U+FEFF⟩⟨U+00AD⟩⟨U+2029⟩'],
    ['tag\u{E0041}.txt', 'tag⟨U+E0041⟩.txt'],
    // Control characters, C0 and C1 and DEL.
    ['carriage\rFORGED-CR.txt', 'carriage⟨U+000D⟩FORGED-CR.txt'],
    ['line\nfeed\u001B[31mrot', 'line⟨U+000A⟩feed⟨U+001B⟩[31mrot'],
    ['\u0000\t\u007F\u0085\u009F', '⟨U+0000⟩⟨U+0009⟩⟨U+007F⟩⟨U+0085⟩⟨U+009F⟩'],
    // Visible characters stay as they are: blanks of every width, other
    // scripts, combining marks, emoji and their variation selectors.
    ['a b\u00A0c\u202Fd\u3000e', 'a b\u00A0c\u202Fd\u3000e'],
    ['Straße 12:30 \u05E9\u05DC\u05D5\u05DD.txt', 'Straße 12:30 \u05E9\u05DC\u05D5\u05DD.txt'],
    ['e\u0301\u061B\u2065\u2070', 'e\u0301\u061B\u2065\u2070'],
    ['😀\u202E😀\u2764\uFE0F', '😀⟨U+202E⟩😀\u2764\uFE0F'],
  ])('%j', (name, shown) => {
    expect(showInvisibleCharacters(name)).toBe(shown);
  });
});
