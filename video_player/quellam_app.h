// The video player's application: plays the file or URL of its play request through Fennox,
// loops it as often as asked and carries out the game's commands. Everything here runs on the
// main thread, and so does every call into Fennox; Fennox's own threads reach this object
// only through the messages its callbacks post (video_events.h).
#pragma once

#include <string>

#include "app/player_app.h"

class QuellamApp : public PlayerApp {
 public:
  static constexpr int kVersion = 10001;

  QuellamApp();
  ~QuellamApp() override = default;

  int GetVersion() override { return kVersion; }
  void Start() override;
  void Stop() override {}
  void OnCommand(const std::string& cmd, const std::string& data) override;
  void GetLogDir(std::wstring& out) override;
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

  // Start's work on the two command-line values (base64 of UTF-8 JSON, as the library writes
  // them); Start passes "videoinfo" and "initstatus".
  void StartWith(const std::wstring& videoinfo, const std::wstring& initstatus);

  // Read-only views for tests.
  bool HasVideo() const { return video_ != nullptr; }
  const std::string& Url() const { return url_; }
  int LoopCount() const { return loop_count_; }
  float Volume() const { return volume_; }
  float Speed() const { return speed_; }
  bool Prepared() const { return prepared_; }

 private:
  void OpenAndPlay();
  void CloseVideo();
  void Replay();
  void OnPlayCompleted();
  void OnPlayPrepared();

  void* video_ = nullptr;  // the Fennox handle of the open video
  std::string url_;
  int loop_count_ = 1;  // plays still to go, the current one included
  float volume_ = 1.0f;
  float speed_ = 1.0f;
  bool prepared_ = false;
};
