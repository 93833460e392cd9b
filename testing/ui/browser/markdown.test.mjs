import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { kitReady, openHarness } from '../harness/browser.mjs';

describe('markdown', { timeout: 600000 }, () => {
  let h;
  let page;
  before(async () => {
    h = await openHarness();
    page = await h.page();
    await kitReady(page);
  });
  after(() => h.close());

  // The rendered markup, with code blocks reduced to their language and code.
  const render = (sources) =>
    page.evaluate(async (sources) => {
      const { renderMarkdown } = await import('/components/markdown.js');
      return sources.map((source) => {
        const d = document.createElement('div');
        d.append(renderMarkdown(source));
        for (const block of d.querySelectorAll('.code-block')) {
          const lang = block.querySelector('.code-lang').textContent;
          const code = block.querySelector('code').textContent;
          block.replaceWith(Object.assign(document.createElement('x-code'), { textContent: `${lang}|${code}` }));
        }
        return d.innerHTML;
      });
    }, sources);

  test('renders the small language, and nothing the source says as markup', async () => {
    const cases = [
      ['<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
      ['<img src=x onerror=alert(1)>', '<p>&lt;img src=x onerror=alert(1)&gt;</p>'],
      ['[x](javascript:alert(1))', '<p><a>x</a>)</p>'],
      ['[x](JavaScript:void 0)', '<p><a>x</a></p>'],
      ['[x](data:text/html,hi)', '<p><a>x</a></p>'],
      ['[x](/local/page)', '<p><a>x</a></p>'],
      ['[x](#section)', '<p><a>x</a></p>'],
      ['[docs](https://example.test/a)', '<p><a href="https://example.test/a" target="_blank" rel="noreferrer">docs</a></p>'],
      ['[mail](MAILTO:a@example.test)', '<p><a href="MAILTO:a@example.test" target="_blank" rel="noreferrer">mail</a></p>'],
      ['```\ncode\n# not a heading', '<x-code>text|code\n# not a heading</x-code>'],
      ['```sql \nselect 1;\n```\nafter', '<x-code>sql|select 1;</x-code><p>after</p>'],
      ['|a|b|\n|:|:|', '<p>|a|b| |:|:|</p>'],
      ['|a|b|\n---', '<div class="table-wrap"><table><thead><tr><th>a</th><th>b</th></tr></thead><tbody></tbody></table></div>'],
      [
        '| a | b |\n|---|:-:|\n| 1 | **2** | 3 |\n\nafter',
        '<div class="table-wrap"><table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td><strong>2</strong></td><td>3</td></tr></tbody></table></div><p>after</p>',
      ],
      ['- one\n1. two', '<ul><li>one</li><li>two</li></ul>'],
      ['3) first\n* second', '<ol><li>first</li><li>second</li></ol>'],
      ['#text', '<p>#text</p>'],
      ['# text', '<h1>text</h1>'],
      ['###### six', '<h6>six</h6>'],
      ['####### seven', '<p>####### seven</p>'],
      ['# a\rb', '<h1>a\rb</h1>'],
      ['# a\u2028b', '<h1>a\u2028b</h1>'],
      ['# title\rmore\rtext', '<h1>title\rmore\rtext</h1>'],
      ['**a *b* c**', '<p><strong>a <em>b</em> c</strong></p>'],
      ['**', '<p>**</p>'],
      ['a_b_c', '<p>a<em>b</em>c</p>'],
      ['`<b>` and __bold__', '<p><code>&lt;b&gt;</code> and <strong>bold</strong></p>'],
      ['one\ntwo\r\n\r\nthree', '<p>one two</p><p>three</p>'],
      ['para\n- item', '<p>para</p><ul><li>item</li></ul>'],
    ];
    const got = await render(cases.map(([source]) => source));
    cases.forEach(([source, expected], i) => assert.equal(got[i], expected, JSON.stringify(source)));
  });

  test('never fails, whatever it is given', async () => {
    const got = await render([null, undefined, 42, '', '\n\n\n', '[a](b', '```']);
    assert.deepEqual(got, ['<p>null</p>', '<p>undefined</p>', '<p>42</p>', '', '', '<p>[a](b</p>', '<x-code>text|</x-code>']);
  });

  test('a code block offers to copy its code', async () => {
    const copy = await page.evaluate(() => {
      const b = kit.md.querySelector('.code-block .copy-button');
      return [b.title, b.querySelector('.copy-button-label').textContent];
    });
    assert.deepEqual(copy, ['Copy code', 'Copy']);
  });
});
