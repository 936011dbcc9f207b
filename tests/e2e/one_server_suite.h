// A test suite on one JACK server for the whole suite: the MIDI layer in the
// test process picks its system and server once, so the server's client
// environment is set in this process before any test opens a port.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include "e2e_support.h"

namespace e2e {

class OneServerSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new JackServer;
    if (!server_->ready()) return;
    for (const auto& [key, value] : server_->ClientEnvironment()) setenv(key.c_str(), value.c_str(), 1);
  }
  // The layer's own clients may still be open here; the server gives up on
  // them within its stop (see JackServer::Stop).
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static inline JackServer* server_ = nullptr;
};

}  // namespace e2e
