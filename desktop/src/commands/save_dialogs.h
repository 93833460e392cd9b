#pragma once
// One save dialog at a time for everything apps save. An app that posts save requests in a burst
// would otherwise stack any number of dialogs over the window: a file handed over while a dialog
// is open is refused (the app may ask again once it is answered), and a finished download, whose
// bytes are already staged, waits for its turn.
#include <deque>
#include <functional>
#include <mutex>

namespace brevora {

inline constexpr const char* kSaveDialogBusy = "another save dialog is open; answer it first";

class SaveDialogs {
 public:
  //! Runs `open` now when no save dialog is open; false (and nothing run) when one is.
  bool OpenNow(std::function<void()> open);
  //! Runs `open` now, or once the dialogs opened or waiting before it have been answered.
  void OpenInTurn(std::function<void()> open);
  //! The open dialog was answered: the next one waiting opens.
  void Closed();

 private:
  std::mutex mutex_;
  bool open_ = false;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace brevora
