import { Info } from 'lucide-react';
import { useId, useLayoutEffect, useRef, useState } from 'react';
import { placeTip } from './infoTipPlace';
import './infoTip.css';

/**
 * An info icon whose text shows while it is hovered or focused. The text is laid over the page
 * (fixed to the window), placed whole inside the window beside the icon: an icon at the end of a
 * heading near the right edge or low in the view would otherwise push its text past the window's
 * edge and make the view scroll sideways.
 */
export function InfoTip({ text, label = 'More information' }: { text: string; label?: string }) {
  const [open, setOpen] = useState(false);
  const id = useId();
  const icon = useRef<HTMLButtonElement>(null);
  const tip = useRef<HTMLSpanElement>(null);

  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const el = tip.current;
      const anchor = icon.current;
      if (!el || !anchor) return;
      // Where (0, 0) lands: the window's corner, or that of an ancestor that holds fixed boxes (a
      // transformed one), whose offset is taken out below.
      el.style.left = '0px';
      el.style.top = '0px';
      const origin = el.getBoundingClientRect();
      const view = document.documentElement;
      const at = placeTip(anchor.getBoundingClientRect(), origin, { width: view.clientWidth, height: view.clientHeight });
      el.style.left = `${at.left - origin.left}px`;
      el.style.top = `${at.top - origin.top}px`;
    };
    place();
    // The view scrolling under a hovered icon, or the window changing size, moves the icon.
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
    };
  }, [open, text]);

  return (
    <span className="info-tip" onMouseEnter={() => setOpen(true)} onMouseLeave={() => setOpen(false)}>
      <button
        ref={icon}
        type="button"
        className="info-tip-icon"
        aria-label={label}
        aria-describedby={open ? id : undefined}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
      >
        <Info size={14} aria-hidden="true" />
      </button>
      {open && (
        <span ref={tip} role="tooltip" id={id} className="info-tip-text">
          {text}
        </span>
      )}
    </span>
  );
}
