// What the AI views need to know of the provider settings: the OpenRouter models offered, whether
// a model is configured (the provider's key is saved) and the name of the model in use.
import { getAiProvider, getApiKey, getOpenrouterKey, getOpenrouterModel } from '../../../ipc';

export const OPENROUTER_MODELS: readonly { id: string; label: string }[] = [
  { id: 'anthropic/claude-sonnet-4.5', label: 'Claude Sonnet 4.5 (Anthropic)' },
  { id: 'anthropic/claude-opus-4.1', label: 'Claude Opus 4.1 (Anthropic)' },
  { id: 'openai/gpt-5', label: 'GPT-5 (OpenAI)' },
  { id: 'openai/gpt-4o-mini', label: 'GPT-4o Mini (OpenAI)' },
  { id: 'google/gemini-2.5-pro', label: 'Gemini 2.5 Pro (Google)' },
  { id: 'meta-llama/llama-3.3-70b-instruct', label: 'Llama 3.3 70B (Meta)' },
  { id: 'deepseek/deepseek-chat', label: 'DeepSeek Chat' },
];

/** The drop-down's value for a model id of the user's own (never stored). */
export const CUSTOM_MODEL = '__custom__';

/** The name shown for a stored OpenRouter model: its label, or the id itself. */
export function openRouterModelName(id: string): string {
  return OPENROUTER_MODELS.find((m) => m.id === id)?.label ?? id;
}

/** The model in use, or null when the chosen provider has no key saved. */
export async function configuredModel(): Promise<string | null> {
  if ((await getAiProvider()) === 'openrouter') {
    if ((await getOpenrouterKey()) === null) return null;
    return openRouterModelName(await getOpenrouterModel());
  }
  return (await getApiKey()) === null ? null : 'Claude (Anthropic)';
}
