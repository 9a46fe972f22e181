// A dev server of the test's own on ephemeral loopback ports, in a fresh folder
// removed afterwards, and the host options that route the app's host names to
// it. For the areas that link the headless host and the dev server (e2e, cli).
#pragma once

#include "devserver/DevServer.h"
#include "host/headless/HeadlessHost.h"
#include "support/RecordingLog.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace norva::test {

class DevServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir("norva-devserver");
    devserver::DevServerOptions o;
    o.dataDir = dir_ / "server";
    o.httpPort = 0;
    o.httpsPort = 0;
    server_ = std::make_unique<devserver::DevServer>(o, serverLog_);
    std::string error;
    ASSERT_TRUE(server_->start(&error)) << error;
    logFile_ = std::tmpfile();
  }

  void TearDown() override {
    if (server_) server_->stop();
    if (logFile_) std::fclose(logFile_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Host options of an app instance with its data under `appDir`, reaching this server.
  HeadlessOptions hostOptions(const std::filesystem::path& appDir) const {
    HeadlessOptions h;
    h.dataDir = appDir;
    h.devHttpPort = server_->httpPort();
    h.devHttpsPort = server_->httpsPort();
    h.devCaFile = server_->caFile().string();
    h.logStream = logFile_;
    return h;
  }

  std::filesystem::path dir_;
  RecordingLog serverLog_;
  std::unique_ptr<devserver::DevServer> server_;
  std::FILE* logFile_ = nullptr;
};

}  // namespace norva::test
