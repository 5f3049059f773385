// Enter in a field does what the field's button does, as in GNOME apps: the fields and their button
// stand in an ActionForm, the button being its submit button (type="submit"). The browser answers
// Enter in any of its fields by pressing that button, unless the button is disabled (and a
// BusyButton ignores the press while its action runs), so that Enter and the button take one path:
// the form's `onSubmit`.
import type { ComponentProps } from 'react';
import './actionForm.css';

/**
 * A form whose submission runs `onSubmit` and never loads a page. The browser's own checks of a
 * field (an e-mail's, an address's) are left to the action, which says why beside the field. A
 * `bare` form draws no box of its own: its children are laid out as those of the form's parent (a
 * dialog's, a card's), the form being there only for Enter.
 */
export function ActionForm({
  onSubmit,
  bare = false,
  className,
  ...rest
}: Omit<ComponentProps<'form'>, 'onSubmit'> & { onSubmit: () => void; bare?: boolean }) {
  const classes = [className, bare ? 'action-form-bare' : null].filter(Boolean).join(' ') || undefined;
  return (
    <form
      noValidate
      {...rest}
      className={classes}
      onSubmit={(e) => {
        e.preventDefault();
        // A form in a dialog drawn from inside another form's tree is its own: React would hand its
        // submission on to that form too.
        e.stopPropagation();
        onSubmit();
      }}
    />
  );
}
