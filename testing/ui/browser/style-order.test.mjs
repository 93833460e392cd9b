import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { kitReady, openHarness } from '../harness/browser.mjs';

// No sheet may rely on coming later: two rules of equal specificity in different sheets must not
// set the same property on the same element. Checked over the kit page with its surfaces open.
describe('style sheet order', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  test('no two sheets set one property on one element at equal specificity', async () => {
    const page = await h.page();
    await kitReady(page);
    await page.click('#open-panel');
    await page.click('#outer-trigger');
    await page.click('#switch-profile');
    const clashes = await page.evaluate(() => {
      function specificity(selector) {
        let s = selector.replace(/:where\((?:[^()]|\([^()]*\))*\)/g, '');
        let best = [0, 0, 0];
        s = s.replace(/:(is|not|has)\(((?:[^()]|\([^()]*\))*)\)/g, (_, __, inner) => {
          for (const part of inner.split(',')) {
            const sp = specificity(part.trim());
            if (sp.join() > best.join()) best = sp;
          }
          return ' ';
        });
        const ids = (s.match(/#[\w-]+/g) ?? []).length;
        const classes = (s.match(/\.[\w-]+|\[[^\]]*\]|:(?!:)[\w-]+/g) ?? []).length;
        const types = (s.replace(/\[[^\]]*\]/g, '').match(/(^|[\s>+~])[a-z][\w-]*/gi) ?? []).length + (s.match(/::[\w-]+/g) ?? []).length;
        return [ids + best[0], classes + best[1], types + best[2]].map((n) => String(n).padStart(3, '0'));
      }
      const rules = [];
      function collect(list, sheet) {
        for (const rule of list) {
          if (rule instanceof CSSImportRule) collect(rule.styleSheet.cssRules, rule.styleSheet.href);
          else if (rule instanceof CSSMediaRule) {
            if (matchMedia(rule.media.mediaText).matches) collect(rule.cssRules, sheet);
          } else if (rule instanceof CSSStyleRule) {
            for (const selector of rule.selectorText.split(',').map((x) => x.trim())) {
              if (selector.includes('::') || selector.includes(':hover') || selector.includes(':focus')) continue;
              const props = [...rule.style].filter((p) => rule.style.getPropertyPriority(p) !== 'important');
              rules.push({ sheet, selector, spec: specificity(selector).join('.'), props });
            }
          }
        }
      }
      for (const sheet of document.styleSheets) {
        if (sheet.href?.includes('/styles/index.css')) collect(sheet.cssRules, sheet.href);
      }
      const found = new Set();
      for (const element of document.querySelectorAll('body *')) {
        const matching = rules.filter((r) => {
          try {
            return element.matches(r.selector);
          } catch {
            return false;
          }
        });
        for (let i = 0; i < matching.length; i += 1) {
          for (let j = i + 1; j < matching.length; j += 1) {
            const [a, b] = [matching[i], matching[j]];
            if (a.sheet === b.sheet || a.spec !== b.spec) continue;
            const shared = a.props.filter((p) => b.props.includes(p));
            if (shared.length) found.add(`${a.selector} (${a.sheet.split('/').pop()}) / ${b.selector} (${b.sheet.split('/').pop()}): ${shared.join(' ')}`);
          }
        }
      }
      return [...found];
    });
    assert.deepEqual(clashes, []);
  });
});
