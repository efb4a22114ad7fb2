// A name from outside may carry characters that draw nothing or act on the
// text instead of showing: bidirectional controls reorder it
// ("Bericht\u202Egpj.exe" reads as "Bericht" and "exe.jpg", a program
// passing for a picture), a zero-width space or a line separator hides or
// breaks it, a carriage return or an escape hides what stands between
// ("carriage\rFORGED-CR.txt"). Isolating the name (<bdi>) keeps the text
// around it in place, but only a visible mark shows such a character, so
// every control, format and line or paragraph separator character is shown
// as its code point. Links and downloads keep the real name.
const invisibleCharacters = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/gu;

export function showInvisibleCharacters(name: string): string {
  return name.replace(invisibleCharacters, (character) => {
    const code = (character.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, '0');
    return `⟨U+${code}⟩`;
  });
}
