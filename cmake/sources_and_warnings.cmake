# What the product's build and the fuzz build (fuzz/, a project of its own
# for clang) share: the libraries' sources and the warnings. Both include it.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH QX_REPO_ROOT)

file(GLOB QX_CODEC_SOURCES CONFIGURE_DEPENDS ${QX_REPO_ROOT}/qx_sdk_protocol/codec/*.cpp)
file(GLOB QX_PROTOCOL_SOURCES CONFIGURE_DEPENDS ${QX_REPO_ROOT}/qx_sdk_protocol/src/*.cpp)
file(GLOB_RECURSE QX_CLIENT_SOURCES CONFIGURE_DEPENDS ${QX_REPO_ROOT}/qx_sdk_client/src/*.cpp)
# The part of the SDK that builds without the network, its error type and
# debug text: all of the SDK that the fuzz build takes.
set(QX_CLIENT_ERROR_TEXT_SOURCES
  ${QX_REPO_ROOT}/qx_sdk_client/src/debug_text.cpp
  ${QX_REPO_ROOT}/qx_sdk_client/src/error.cpp
  ${QX_REPO_ROOT}/qx_sdk_client/src/stdout_line.cpp)

# Narrowing and sign changes are warned about because in a binary codec they
# put a wrong byte on the wire without a word: where one is meant, it is
# written out as a cast. Clang's -Wconversion takes in -Wsign-conversion;
# GCC's does not.
set(QX_WARNING_FLAGS -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion)
