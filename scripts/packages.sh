# The Debian packages of each use, sourced by the set-up scripts and by .ci/run.
BUILD_PACKAGES=(g++ cmake make pkg-config libsdl2-dev libflac-dev zlib1g-dev)
TEST_PACKAGES=("${BUILD_PACKAGES[@]}" libgtest-dev libgmock-dev libbenchmark-dev
               clang libclang-rt-14-dev xvfb xauth xdotool x11-apps imagemagick sox flac lhasa
               dpkg-dev pulseaudio pulseaudio-utils libgl1-mesa-dri)
# lintian checks the Debian packages (install.DebianPackage), in CI; the test runs without it.
# jlha-utils only in CI: it pulls in a Java runtime and makes `lha` jlha through the alternatives
# system, which a user's machine should not get from our test command; the interop test skips
# without it.
# The web page's build and tests (web/): emscripten, Chromium headless, node and npm for puppeteer-core.
# A node from elsewhere (nodesource's nodejs) brings its own npm and conflicts with Debian's.
WEB_PACKAGES=(emscripten chromium nodejs)
command -v npm >/dev/null || WEB_PACKAGES+=(npm)
CI_PACKAGES=("${TEST_PACKAGES[@]}" clang-tidy clang-format jlha-utils lintian "${WEB_PACKAGES[@]}")
# The GStreamer plugin (built where the -dev packages are) and its tests: gst-launch-1.0, gst-typefind-1.0
# (tools), gst-discoverer-1.0 and gst-play-1.0 (plugins-base-apps), decodebin and pulsesink.
CI_PACKAGES+=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base
              gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good)
