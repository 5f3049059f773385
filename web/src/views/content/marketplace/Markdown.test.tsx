import { fireEvent, render } from '@testing-library/react';
import { expect, it } from 'vitest';
import { installCore } from '../../../test/core';
import { Markdown, renderDescription } from './Markdown';

const HOSTILE = [
  '# Title',
  '<script>window.__pwned = 1</script>',
  '<img src="x" onerror="window.__pwned = 2">',
  '[click](javascript:window.__pwned=3)',
  '[data](data:text/html,<script>alert(1)</script>)',
  '<a href="javascript:alert(1)">raw</a>',
  '![pic](javascript:alert(1))',
  '[site](https://example.com/page) and <iframe src="https://evil"></iframe>',
].join('\n\n');

it('renders no raw HTML, no script and only web links', () => {
  const html = renderDescription(HOSTILE);
  const box = document.createElement('div');
  box.innerHTML = html;
  expect(box.querySelector('h1')?.textContent).toBe('Title');
  expect(box.querySelectorAll('script, iframe, img[onerror]')).toHaveLength(0);
  const attributes = [...box.querySelectorAll('*')].flatMap((e) => [...e.attributes].map((a) => `${a.name}=${a.value}`));
  expect(attributes).toEqual(['href=https://example.com/page', 'href=https://evil']);
  // The raw tags stay visible as text.
  expect(box.textContent).toContain('<script>');
});

it('opens web links in the system browser and nothing else', async () => {
  const calls = installCore();
  const { container } = render(<Markdown text={'[site](https://example.com/a) [local](#x)'} />);
  const [web, local] = container.querySelectorAll('a');
  expect(local).toBeUndefined();
  const click = new MouseEvent('click', { bubbles: true, cancelable: true });
  web.dispatchEvent(click);
  expect(click.defaultPrevented).toBe(true);
  await Promise.resolve();
  expect(calls).toEqual([{ cmd: 'plugin:opener|open_url', args: { url: 'https://example.com/a' } }]);
  fireEvent.click(container.firstElementChild!);
  expect(calls).toHaveLength(1);
});
