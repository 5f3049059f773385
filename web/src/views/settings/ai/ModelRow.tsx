// The AI Provider tab's OpenRouter model: one of the listed models, or an id of one's own.
import { useEffect, useState } from 'react';
import { setOpenrouterModel } from '../../../ipc';
import { logFailure } from '../../../platform/log';
import { ActionForm } from '../../../ui/ActionForm';
import { useRequiredField } from '../../../ui/useRequiredField';
import { CUSTOM_MODEL, OPENROUTER_MODELS } from './aiConfig';
import type { Notice } from './AiProviderTab';

export function ModelRow({ model, onModel, onNotice }: { model: string; onModel: (m: string) => void; onNotice: (n: Notice) => void }) {
  const listed = OPENROUTER_MODELS.some((m) => m.id === model);
  const [custom, setCustom] = useState(!listed);
  const field = useRequiredField(
    listed ? '' : model,
    'The custom model id field is empty: type a model id first.',
    'settings-error ai-hint',
  );
  // The setter is the state's own, the same at every render.
  const { setValue: setField } = field;
  useEffect(() => {
    const known = OPENROUTER_MODELS.some((m) => m.id === model);
    setCustom((c) => c || !known);
    if (!known) setField(model);
  }, [model, setField]);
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
    const id = field.filled();
    if (id === null) return;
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
            <input className="input" aria-label="Custom model id" placeholder="e.g. mistralai/mistral-large" {...field.inputProps} />
            <button type="submit" className="button primary">
              Use Model
            </button>
          </ActionForm>
          {field.hint}
          <p className="dim ai-hint">
            Model ids are listed on OpenRouter's models page (openrouter.ai/models), for example mistralai/mistral-large.
          </p>
        </>
      )}
    </div>
  );
}
