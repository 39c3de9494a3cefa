# The Remote PCs client talks to the engine's loopback HTTP API through libcurl, opened on first use
# (corvane_core/transport/CurlLibrary.h).
