// A project description from Modrinth, Markdown rendered to HTML with raw HTML off, sanitised, and
// with its links opened in the system browser (only http and https) instead of navigating.
import DOMPurify from 'dompurify';
import MarkdownIt from 'markdown-it';
import { useMemo, type MouseEvent } from 'react';
import { openUrl } from '../../../ipc';
import { logFailure } from '../../../platform/log';

const WEB_ADDRESS = /^https?:\/\//i;

const markdown = new MarkdownIt({ html: false, linkify: true });
// Links and pictures to web addresses only: no javascript:, data:, file: or relative addresses.
markdown.validateLink = (url: string) => WEB_ADDRESS.test(url.trim());

/** The description as safe HTML. */
export function renderDescription(text: string): string {
  return DOMPurify.sanitize(markdown.render(text), {
    ALLOWED_URI_REGEXP: /^https?:\/\//i,
    FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'iframe', 'object', 'embed'],
    FORBID_ATTR: ['style'],
  });
}

export function Markdown({ text }: { text: string }) {
  const html = useMemo(() => renderDescription(text), [text]);
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const link = (e.target as HTMLElement).closest('a');
    if (!link) return;
    e.preventDefault();
    const href = link.getAttribute('href') ?? '';
    if (WEB_ADDRESS.test(href)) openUrl(href).catch(logFailure('opening a link'));
  };
  // The HTML comes from renderDescription: no raw HTML from the text, sanitised, links checked.
  return <div className="markdown-body" onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />;
}
