# Sourced by the scripts that configure a build: the build settings go to
# CMake in an initial-cache file (cmake -C FILE), so the protection key is
# read from its file and never shows on a command line.
#   settings_cache OUT_FILE MAIN_HOST PROTECT_KEY_FILE [CA_BUNDLE]
settings_cache() {
  local key
  key=$(head -n 1 "$3" | tr -d '\r\n')
  (
    umask 077
    {
      printf 'set(MORVESK_MAIN_HOST [==[%s]==] CACHE STRING "" FORCE)\n' "$2"
      printf 'set(MORVESK_PROTECT_KEY [==[%s]==] CACHE STRING "" FORCE)\n' "$key"
      [ -z "${4:-}" ] || printf 'set(MORVESK_CA_BUNDLE [==[%s]==] CACHE FILEPATH "" FORCE)\n' "$4"
    } >"$1"
  )
}
