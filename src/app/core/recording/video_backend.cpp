#include "app/core/recording/video_backend.h"

#include "app/core/loadable_module.h"

namespace recording {
namespace {

LoadableModule& video_module() {
  static LoadableModule module(QStringLiteral("tavol_video"), kVideoBackendVersion);
  return module;
}

}  // namespace

VideoBackend* video_backend(QString* error) { return static_cast<VideoBackend*>(video_module().object(error)); }

void preload_video_backend() { video_module().preload(); }

}  // namespace recording
