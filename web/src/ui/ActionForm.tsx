// Enter in a field does what the field's button does, as in GNOME apps: the fields and their button
// stand in an ActionForm, the button being its submit button (type="submit"). The browser answers
// Enter in any of its fields by pressing that button, unless the button is disabled (and a
// BusyButton ignores the press while its action runs), so that Enter and the button take one path:
// the form's `onSubmit`.
import type { ComponentProps } from 'react';

/**
 * A form whose submission runs `onSubmit` and never loads a page. The browser's own checks of a
 * field (an e-mail's, an address's) are left to the action, which says why beside the field.
 */
export function ActionForm({ onSubmit, ...rest }: Omit<ComponentProps<'form'>, 'onSubmit'> & { onSubmit: () => void }) {
  return (
    <form
      noValidate
      {...rest}
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    />
  );
}
