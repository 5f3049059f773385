// The AI Provider tab's OpenRouter model: one of the listed models, or an id of one's own.
import { useEffect, useId, useState } from 'react';
import { setOpenrouterModel } from '../../../ipc';
import { logFailure } from '../../../platform/log';
import { ActionForm } from '../../../ui/ActionForm';
import { announce } from '../../../ui/announce';
import { CUSTOM_MODEL, OPENROUTER_MODELS } from './aiConfig';
import type { Notice } from './AiProviderTab';

export function ModelRow({ model, onModel, onNotice }: { model: string; onModel: (m: string) => void; onNotice: (n: Notice) => void }) {
  const listed = OPENROUTER_MODELS.some((m) => m.id === model);
  const [custom, setCustom] = useState(!listed);
  const [field, setField] = useState(listed ? '' : model);
  // Why no model was set: the field held no id. Shown under the field, said, gone once typed in.
  const [empty, setEmpty] = useState<string | null>(null);
  const emptyId = `ai-model-empty-${useId()}`;
  useEffect(() => {
    const known = OPENROUTER_MODELS.some((m) => m.id === model);
    setCustom((c) => c || !known);
    if (!known) setField(model);
  }, [model]);
  const choose = (value: string) => {
    if (value === CUSTOM_MODEL) {
      setCustom(true);
      return;
    }
    setCustom(false);
    onModel(value);
    setOpenrouterModel(value).catch(logFailure('storing the OpenRouter model'));
  };
  const applyModel = async () => {
    const id = field.trim();
    if (!id) {
      const why = 'The custom model id field is empty: type a model id first.';
      setEmpty(why);
      announce(why);
      return;
    }
    setEmpty(null);
    try {
      await setOpenrouterModel(id);
      onModel(id);
      onNotice({ text: 'Model updated.' });
    } catch (e) {
      onNotice({ text: String(e), failed: true });
    }
  };
  return (
    <div className="ai-row">
      <h3>OpenRouter Model</h3>
      <select
        className="input"
        aria-label="OpenRouter Model"
        value={custom ? CUSTOM_MODEL : model}
        onChange={(e) => choose(e.target.value)}
      >
        {OPENROUTER_MODELS.map((m) => (
          <option key={m.id} value={m.id}>
            {m.label}
          </option>
        ))}
        <option value={CUSTOM_MODEL}>Custom...</option>
      </select>
      {custom && (
        <>
          <ActionForm className="ai-key-controls" onSubmit={() => void applyModel()}>
            <input
              className="input"
              aria-label="Custom model id"
              placeholder="e.g. mistralai/mistral-large"
              value={field}
              aria-invalid={empty !== null}
              aria-describedby={empty !== null ? emptyId : undefined}
              onChange={(e) => {
                setField(e.target.value);
                setEmpty(null);
              }}
            />
            <button type="submit" className="button primary">
              Use Model
            </button>
          </ActionForm>
          {empty !== null && (
            <p id={emptyId} className="settings-error ai-hint">
              {empty}
            </p>
          )}
          <p className="dim ai-hint">
            Model ids are listed on OpenRouter's models page (openrouter.ai/models), for example mistralai/mistral-large.
          </p>
        </>
      )}
    </div>
  );
}
