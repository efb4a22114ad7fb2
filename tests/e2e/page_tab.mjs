// What the tabs of Chromium (playwright-core) and Firefox (puppeteer-core)
// share: both drivers hand over a page object with the same calls for
// scripts, elements, clicks, keys and navigation.
import { finderSource } from './page_hooks.mjs';
import { Tab } from './tab.mjs';

export class PageTab extends Tab {
  constructor(engine, page) {
    super(engine);
    this.page = page;
    page.on('pageerror', (error) => this.errors.push(String(error)));
  }

  // A string is evaluated as an expression, outside the page's CSP (a
  // Function built in the page would need 'unsafe-eval').
  evaluate(body, args) {
    return this.page.evaluate(`(async function () { ${body} }).apply(null, ${JSON.stringify(args)})`);
  }

  async elementOf(target) {
    const handle = await this.page.evaluateHandle(`(() => { ${finderSource} return findAll(${JSON.stringify(target)})[0]; })()`);
    return handle.asElement();
  }

  clickElement(handle) {
    return handle.click();
  }

  // A chord ("Shift+Tab") holds the keys before the last one down around it.
  async pressKey(key) {
    const keys = key.split('+');
    const last = keys.pop();
    for (const held of keys) await this.page.keyboard.down(held);
    await this.page.keyboard.press(last);
    for (const held of keys.reverse()) await this.page.keyboard.up(held);
  }

  navigate(url) {
    return this.page.goto(url);
  }
}
