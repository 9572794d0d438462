#!/bin/sh
# Two hosts with Avahi daemons of their own, for the test of the bridge's
# announcement: this host (the namespaces the test made: user, network,
# mount, process) and another host (a network namespace inside it), joined
# by a veth pair. Nothing of it reaches the machine's own network, system
# bus or daemons, and everything ends with this script (it is the process
# namespace's first process).
#
#   unshare -rnmpf --mount-proc sh AvahiNamespaces_testscript.sh <work> <bridge> <client>
#
# (It runs itself again, with "other" after its arguments, as the other host.)
#
# The other host runs a bridge of its own (its announcement is not this
# host's); this host runs <client> <bridge>, which prints what it found.
set -eu
work=$1 bridge=$2 client=$3

if [ "${4:-}" != other ]; then
cat > "$work/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
for host in this other; do
  cat > "$work/avahi-$host.conf" <<CONF
[server]
host-name=deck-$host
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
done

# The daemon wants its runtime folder owned by its user: here that user is
# the namespace's root (the only user it has).
sed 's/^avahi:x:[0-9]*:[0-9]*:/avahi:x:0:0:/' /etc/passwd > "$work/passwd"
sed 's/^avahi:x:[0-9]*:/avahi:x:0:/' /etc/group > "$work/group"
mount --bind "$work/passwd" /etc/passwd
mount --bind "$work/group" /etc/group
fi

# A private /run: the system bus's socket and the daemon's folder.
services() {
  mount -t tmpfs tmpfs /run
  mkdir -p /run/dbus
  dbus-daemon --config-file="$work/bus.conf" --fork --nopidfile
  avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/avahi-$1.conf" -D
}

if [ "${4:-}" = other ]; then
  # The other host (its own network and /run): waits for its end of the
  # pair, then announces a bridge of its own.
  for i in $(seq 600); do ip link show vb >/dev/null 2>&1 && break; sleep 0.1; done
  ip link set lo up
  ip addr add 10.77.0.2/24 dev vb
  ip link set vb up
  services other
  XDG_RUNTIME_DIR="$work/other-run" exec "$bridge"
fi

ip link set lo up
mkdir -p "$work/other-run" "$work/this-run"
chmod 700 "$work/other-run" "$work/this-run"
unshare -nm sh "$0" "$work" "$bridge" "$client" other &
other=$!
# Its network is its own once unshare has made it.
for i in $(seq 600); do
  [ "$(readlink /proc/$other/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.1
done
ip link add va type veth peer name vb netns "$other"
ip addr add 10.77.0.1/24 dev va
ip link set va up
services this
XDG_RUNTIME_DIR="$work/this-run" "$client" "$bridge"
