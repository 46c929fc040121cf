#include "app/core/recording/video_backend.h"

#include "app/core/loadable_module.h"

namespace recording {
namespace {
LoadableModule g_video_module(QStringLiteral("tavol_video"), kVideoBackendVersion);
}  // namespace

VideoBackend* video_backend(QString* error) { return static_cast<VideoBackend*>(g_video_module.object(error)); }

void preload_video_backend() { g_video_module.preload(); }

}  // namespace recording
