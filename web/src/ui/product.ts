// Facts about the product that several parts of the page show.

export const APP_VERSION: string = __APP_VERSION__;

/** Where users write for help and feedback. */
export const HELP_EMAIL = 'support@kettleway.app';
