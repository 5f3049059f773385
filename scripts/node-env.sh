# Sourced by the build, run and test scripts: puts a Node.js that can build the page first on PATH.
# The page's build tool needs Node.js 20.19 or later in the 20 line, or 22.12 or later; Debian 12's
# own nodejs is 18.20.4. Where the Node.js on PATH is older, scripts/install-deps.sh has installed
# one for this project, with its npm, from the npm registry into KW_NODE_HOME, and this puts its
# bin/ first on PATH.

KW_NODE_VERSION=20.20.2
KW_NPM_VERSION=10.8.2
KW_NODE_HOME=${KW_NODE_HOME:-$HOME/.cache/kettleway-node/$KW_NODE_VERSION}

# True when the given "vMAJOR.MINOR.PATCH" can build the page.
kw_node_fits() {
  local v=${1#v} major minor
  IFS=. read -r major minor _ <<<"$v"
  [[ $major =~ ^[0-9]+$ && $minor =~ ^[0-9]+$ ]] || return 1
  ((major == 20 && minor >= 19)) || ((major == 22 && minor >= 12)) || ((major > 22))
}

if ! kw_node_fits "$(node --version 2>/dev/null)" && [[ -x $KW_NODE_HOME/bin/node ]]; then
  export PATH="$KW_NODE_HOME/bin:$PATH"
fi
