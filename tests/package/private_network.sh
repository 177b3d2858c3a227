# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Sourced by a script that listens on port 21. in_private_network "$0" "$@"
# starts the script again in a network namespace of its own, with only the
# loopback interface (up): port 21 is then free whatever else listens on this
# machine, and nothing leaves it. Root gets a plain network namespace; another
# user one inside a user namespace of its own, where it counts as root and so
# may listen on port 21 (the kernel must allow unprivileged user namespaces,
# as Debian's does). Where neither can be had it returns, and the script
# carries on where it is.
in_private_network() {
    [ -z "${REFERRAL_PRIVATE_NETWORK:-}" ] || return 0
    command -v unshare >/dev/null && command -v ip >/dev/null || return 0
    local namespaces=(-n)
    [ "$(id -u)" -eq 0 ] || namespaces=(-r -n)
    unshare "${namespaces[@]}" true 2>/dev/null || return 0
    export REFERRAL_PRIVATE_NETWORK=1
    exec unshare "${namespaces[@]}" bash -c 'ip link set lo up && exec bash "$@"' in_private_network "$@"
}
