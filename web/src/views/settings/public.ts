// What the Settings page offers other areas: the configured model's status line and gate.
export { ModelStatusLine, WithConfiguredModel } from './ai/AiStatus';
export { KEYRING_NEXT_STEP } from './keyring';
