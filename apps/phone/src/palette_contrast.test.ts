/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// The palette as the style sheet defines it on :root. (Vitest hands a style
// sheet to a test empty, even as ?raw.)
const sheet = readFileSync(new URL('./styles.css', import.meta.url), 'utf8');
function colour(name: string): string {
  const match = sheet.match(new RegExp(`--${name}:\\s*(#[0-9a-fA-F]{6});`));
  if (!match) throw new Error(`--${name} is not a six-digit colour in styles.css`);
  return match[1];
}

// Relative luminance and contrast ratio as WCAG 2 defines them.
function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((at) => {
    const channel = parseInt(hex.slice(at, at + 2), 16) / 255;
    return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

describe('small texts in the faint colour', () => {
  // The device-name hint and the local-network warning on the login card,
  // the timing line on an upload card (surface), the footer (background).
  it.each(['surface', 'bg'])('reach 4.5:1 on --%s', (background) => {
    expect(contrast(colour('text-faint'), colour(background))).toBeGreaterThanOrEqual(4.5);
  });

  // Ratios that WCAG's own examples and common checkers give.
  it.each([
    ['#000000', '#ffffff', 21],
    ['#767676', '#ffffff', 4.54],
  ])('the ratio of %s on %s is %s', (text, background, ratio) => {
    expect(contrast(text, background)).toBeCloseTo(ratio, 2);
  });
});
