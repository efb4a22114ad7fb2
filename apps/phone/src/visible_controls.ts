// Bidirectional controls in a name from outside reorder what is shown around
// them: "Bericht\u202Egpj.exe" would read as "Bericht" and "exe.jpg", a
// program passing for a picture. Isolating the name (<bdi>) keeps the text
// around it in place but lets the controls work inside the name, so they are
// shown as visible marks instead. Links and downloads keep the real name.
const bidiControls = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

export function showBidiControls(name: string): string {
  return name.replace(bidiControls, (control) => {
    const code = (control.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, '0');
    return `⟨U+${code}⟩`;
  });
}
