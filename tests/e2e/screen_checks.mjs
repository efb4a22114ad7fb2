// What a user sees of the phone page, measured in the page: what leaves the
// screen or its box, what the sticky bars cover, and how a progress bar
// shows on a screenshot. Each check returns a list of findings, empty when
// all is well, so that an assertion names every fault at once.
import { readFileSync } from 'node:fs';
import { decodePng } from './png.mjs';

// Every control that sticks out of the screen, and the page's own width when
// it scrolls sideways. The crumb bar scrolls sideways by design.
export function outsideTheScreen(tab) {
  return tab.run(() => {
    const root = document.documentElement;
    const width = root.clientWidth;
    const found = root.scrollWidth > width ? [`the page is ${root.scrollWidth} px wide on a ${width} px screen`] : [];
    for (const control of document.querySelectorAll('button, a, input, [role=progressbar]')) {
      const box = control.getBoundingClientRect();
      if (control.closest('.breadcrumbs') || box.width === 0) continue;
      if (box.left < -0.5 || box.right > width + 0.5) {
        found.push(
          `"${control.innerText || control.name || control.className}" spans ${Math.round(box.left)} to ${Math.round(box.right)} px`,
        );
      }
    }
    return found;
  });
}

// Everything of the upload queue (the batch box and the cards: their
// elements and each line of their texts) that leaves its box, and a box
// that leaves the screen; a button's label must stay inside the button.
export function outsideTheQueue(tab) {
  return tab.run(() => {
    const root = document.documentElement;
    const width = root.clientWidth;
    const found = root.scrollWidth > width ? [`the page is ${root.scrollWidth} px wide on a ${width} px screen`] : [];
    const span = (box) => `${Math.round(box.left)} to ${Math.round(box.right)} px`;
    const leaves = (box, frame) => box.width > 0 && (box.left < frame.left - 0.5 || box.right > frame.right + 0.5);
    const screen = { left: 0, right: width };
    for (const card of document.querySelectorAll('.upload-batch, article.upload-item')) {
      const frame = card.getBoundingClientRect();
      const where = `in the box "${card.innerText.split('\n')[0]}" (${span(frame)})`;
      if (leaves(frame, screen)) found.push(`the box "${card.innerText.split('\n')[0]}" spans ${span(frame)}`);
      for (const element of card.querySelectorAll('*')) {
        const box = element.getBoundingClientRect();
        if (leaves(box, frame))
          found.push(
            `${element.tagName.toLowerCase()}${element.className ? `.${element.className}` : ''} spans ${span(box)} ${where}`,
          );
      }
      const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(node);
        const button = node.parentElement.closest('button');
        const holder = button ? button.getBoundingClientRect() : frame;
        for (const line of range.getClientRects()) {
          if (leaves(line, holder))
            found.push(
              `the text "${node.textContent.trim()}" spans ${span(line)} in its ${button ? 'button' : 'box'} (${span(holder)})`,
            );
        }
      }
    }
    return found;
  });
}

// Where the header and the tab bar stand, and which tab buttons a tap on
// their middle reaches.
export function barsOverTabs(tab) {
  return tab.run(() => {
    const header = document.querySelector('.mobile-header').getBoundingClientRect();
    const bar = document.querySelector('.tab-bar').getBoundingClientRect();
    const found =
      bar.top < header.bottom - 0.5
        ? [
            `the tab bar starts at ${Math.round(bar.top)} px, under the header, which ends at ${Math.round(header.bottom)} px`,
          ]
        : [];
    for (const button of document.querySelectorAll('.tab-bar button')) {
      const box = button.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (!button.contains(hit))
        found.push(
          `a tap on "${button.innerText}" reaches ${hit ? hit.tagName.toLowerCase() + '.' + hit.className : 'nothing'}`,
        );
    }
    return found;
  });
}

// The focused control, and what of it and its focus outline lies under the
// sticky bars or below the screen; nothing for a control in the bars.
export function focusHidden(tab) {
  return tab.run(() => {
    const element = document.activeElement;
    const name =
      element && element !== document.body
        ? `${element.tagName.toLowerCase()} "${element.innerText?.trim() || element.className}"`
        : 'the body';
    if (!element || element === document.body || element.closest('.mobile-header, .tab-bar'))
      return { name, found: [] };
    const style = getComputedStyle(element);
    const ring = style.outlineStyle === 'none' ? 0 : parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
    const box = element.getBoundingClientRect();
    const bars = Math.max(
      ...[...document.querySelectorAll('.mobile-header, .tab-bar')].map((bar) => bar.getBoundingClientRect().bottom),
    );
    const found = [];
    if (box.top - ring < bars - 0.5)
      found.push(
        `${name} starts at ${Math.round(box.top - ring)} px with its outline, under the bars, which end at ${Math.round(bars)} px`,
      );
    if (box.bottom + ring > innerHeight + 0.5)
      found.push(
        `${name} ends at ${Math.round(box.bottom + ring)} px with its outline, below the ${innerHeight} px screen`,
      );
    return { name, found };
  });
}

// The boxes of the page's progress bars and their fills, in screen pixels.
function progressBars(tab) {
  return tab.run(() => {
    document.getAnimations().forEach((animation) => animation.finish());
    const scale = devicePixelRatio;
    const pixels = (box) => ({
      left: box.left * scale,
      right: box.right * scale,
      middle: (box.top + box.height / 2) * scale,
    });
    return [...document.querySelectorAll('[role=progressbar]')].map((bar) => ({
      name: bar.getAttribute('aria-label'),
      value: Number(bar.getAttribute('aria-valuenow')),
      track: pixels(bar.getBoundingClientRect()),
      fill: pixels(bar.querySelector('.progress-fill').getBoundingClientRect()),
    }));
  });
}

const differ = (a, b) => Math.max(...a.map((channel, i) => Math.abs(channel - b[i]))) >= 40;
const css = (colour) => `rgb(${colour.join(', ')})`;

// On a screenshot, every bar between 0 and 100 % must show where its fill
// ends (filled and unfilled parts in colours apart) and where the track
// ends (its last pixels apart from what lies beside it). `path` is where
// the screenshot is saved.
export async function barsUnseen(tab, path) {
  const bars = await progressBars(tab);
  await tab.saveScreenshot(path);
  const shot = decodePng(readFileSync(path));
  const found = [];
  let checked = 0;
  for (const { name, value, track, fill } of bars) {
    if (value <= 0 || value >= 100 || track.middle < 0 || track.middle >= shot.height) continue;
    checked += 1;
    const y = Math.round(track.middle);
    const at = (x) => shot.at(Math.round(x), y);
    const [filled, unfilled, beside] = [
      at((fill.left + fill.right) / 2),
      at((fill.right + track.right) / 2),
      at(track.right + 3),
    ];
    if (!differ(filled, unfilled))
      found.push(`"${name}" at ${value} %: filled ${css(filled)} and unfilled ${css(unfilled)} look alike`);
    const end = [1, 2, 3].map((inside) => at(track.right - inside));
    if (!end.some((colour) => differ(colour, beside)))
      found.push(`"${name}": the track's end ${css(end[0])} looks like the card ${css(beside)}`);
  }
  return { checked, found };
}
