// ChunkPoster over the HTTP exchange: the request runs on the main thread's
// event loop and the worker waits for its completion.
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/transfer/upload/ChunkPoster.h"

#include <condition_variable>
#include <mutex>

namespace {

class StreamChunkPoster : public ChunkPoster {
 public:
  ChunkAnswer post(const ChunkRequest &request) override;
  void cancel() override;

 private:
  struct Wait {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    ChunkAnswer answer;
  };
  std::mutex m_mutex;  // guards the members below
  NetworkStreamController::Ptr m_controller;
  bool m_cancelled = false;
};

ChunkAnswer StreamChunkPoster::post(const ChunkRequest &request) {
  NetworkStreamController::Ptr controller;
  {
    std::lock_guard g(m_mutex);
    if (m_cancelled) {
      ChunkAnswer answer;
      answer.error = TransportError::make(TransportError::kCancelled, QStringLiteral("cancelled"));
      return answer;
    }
    if (!m_controller) m_controller = NetworkStreamController::initHTTPSession();
    controller = m_controller;
  }
  // The wait outlives this call only if the completion came late; it holds
  // the state itself.
  auto wait = std::make_shared<Wait>();
  controller->startUploadData(request.data, request.url, request.mimeType, request.fields, nullptr,
                              [wait](std::optional<QJsonValue> reply, std::optional<TransportError> error) {
                                std::lock_guard g(wait->mutex);
                                wait->answer.reply = std::move(reply);
                                wait->answer.error = std::move(error);
                                wait->finished = true;
                                wait->done.notify_all();
                              });
  std::unique_lock lock(wait->mutex);
  wait->done.wait(lock, [&] { return wait->finished; });
  return wait->answer;
}

void StreamChunkPoster::cancel() {
  std::lock_guard g(m_mutex);
  m_cancelled = true;
  if (m_controller) m_controller->cancelUploadTask();
}

}  // namespace

std::unique_ptr<ChunkPoster> makeStreamChunkPoster() {
  return std::make_unique<StreamChunkPoster>();
}
