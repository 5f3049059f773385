/** What the scan of a folder holding a Paper server finds. */
export const FOUND = {
  platform: 'paper',
  mc_version: '1.20.4',
  jar_path: '/srv/old/paper-1.20.4.jar',
  has_world: true,
  confidence: 'high',
  eula_accepted: false,
};
