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
#include <utility>
#include <vector>

#include "app/player_app.h"
#include "image_enhancer.h"
#include "player_worker.h"
#include "session_host.h"
#include "startup_requests.h"

class TaskService;

class LorvexApp : public PlayerApp, public SessionApplication {
 public:
  LorvexApp();
  ~LorvexApp() override;

  void Start() override;
  void Stop() override;
  void OnCommand(const std::string& cmd, const std::string& data) override;
  // The start-up requests' end (kStartupDoneMessage) finishes the start.
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

  // Start's work on the two command-line values (base64 of UTF-8 JSON). The web requests
  // run on a thread of their own (StartupRequests); the start ends on the main thread when
  // they are over, in FinishStart. Commands that come meanwhile are held until then, except
  // Stop, which cuts the requests short and ends the player.
  void StartWith(const std::wstring& videoinfo, const std::wstring& initstatus);

  // --- read by the session (SessionApplication) ---
  const std::string& Sid() const override { return sid_; }
  const ImageEnhancerSettings& Enhancer() const override { return enhancer_; }
  float Volume() const override { return volume_.load(); }
  PlayerApp& Shell() override { return *this; }

 private:
  void ReadVideoInfo(const std::wstring& arg);
  void ReadInitStatus(const std::wstring& arg);
  // The stored sid, when the registry holds one that reads as a session id.
  void ReadSid();
  void FinishStart();
  void RunCommand(const std::string& cmd, const std::string& data);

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
  StartupRequests startup_;
  bool starting_ = false;      // the start-up requests run; FinishStart has not run yet
  bool stop_seen_ = false;     // a Stop came: nothing more is started
  // The game's commands that came while starting_, in order; given once the worker exists.
  std::vector<std::pair<std::string, std::string>> held_;
};

// Posted to the app's window when the start-up requests are over.
constexpr UINT kStartupDoneMessage = WM_APP + 1;
// Commands held during the start-up requests beyond this many are dropped: the game sends
// a handful at most, and the list must not grow with whatever it sends.
constexpr size_t kMaxHeldCommands = 64;

// The process's application object (the live player's PlayerApp).
inline LorvexApp* GetLorvexApp() { return static_cast<LorvexApp*>(PlayerApp::Instance()); }
