// The live player's application: gathers what a session needs (play request, server
// settings, session id, picture settings), starts the task service, the control link and the
// player worker, and turns the game's commands into worker commands. Start, OnCommand and
// Stop run on the main thread; the session and the control link read the fields below from
// their own threads after Start has written them (only the volume changes later).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/player_app.h"
#include "image_enhancer.h"
#include "player_worker.h"
#include "session_host.h"

class TaskService;

class LorvexApp : public PlayerApp, public SessionApplication {
 public:
  LorvexApp();
  ~LorvexApp() override;

  void Start() override;
  void Stop() override;
  void OnCommand(const std::string& cmd, const std::string& data) override;

  // Start's work on the two command-line values (base64 of UTF-8 JSON).
  void StartWith(const std::wstring& videoinfo, const std::wstring& initstatus);

  // --- read by the session (SessionApplication) ---
  const std::string& Sid() const override { return sid_; }
  const ImageEnhancerSettings& Enhancer() const override { return enhancer_; }
  float Volume() const override { return volume_.load(); }
  PlayerApp& Shell() override { return *this; }

 private:
  void ReadVideoInfo(const std::wstring& arg);
  void ReadInitStatus(const std::wstring& arg);
  void RequestSid();
  void RequestImageEnhancer();

  int32_t cuteid_ = 0;
  int32_t file_ = 0;
  std::string sid_;
  std::string src_;
  std::string videoInfo_;
  ImageEnhancerSettings enhancer_;
  // Owned here, not by its thread: commands may still arrive after a Stop ended its loop.
  std::unique_ptr<PlayerWorker> worker_;
  // Written by commands on the main thread, read by the session on the worker thread.
  std::atomic<float> volume_{1.0f};
  std::unique_ptr<TaskService> tasks_;
  bool link_started_ = false;
};

// The process's application object (the live player's PlayerApp).
inline LorvexApp* GetLorvexApp() { return static_cast<LorvexApp*>(PlayerApp::Instance()); }
