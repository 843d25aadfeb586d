# Sourced by the legs in scripts/ci: the top of the tree, the job count and
# the warnings setting.
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
jobs=$(nproc)
werror=OFF
if [ -n "${CI:-}" ]; then werror=ON; fi
