/** A card's failure under its controls; nothing when there is none. */
export function ErrorLine({ text }: { text: string | null }) {
  return text ? (
    <p className="automations-error" role="alert">
      {text}
    </p>
  ) : null;
}
