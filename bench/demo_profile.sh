# Sourced by the benchmark scripts: writes the README's demo profile (visitors
# and sessions) into file $2, reading the log at $1; ends the script when the
# README holds no such profile.
write_demo_profile() {
  sed -n '/^cat > \$D\/Configs\/demo <<EOF$/,/^EOF$/p' "$root/README.md" | sed '1d;$d' |
    sed "s#\$D/access.log#$1#" > "$2"
  grep -q 'track_session_information true' "$2" || { echo "no demo profile in the README" >&2; exit 1; }
}
