/*
 * Holds the one LoadableModule through which the editor reaches its OpenCV filters, loaded when
 * imaging_backend() first needs it or earlier by preload_imaging_backend().
 */
#include "app/core/area_overlay_editor/imaging_backend.h"

#include <stdexcept>

#include "app/core/loadable_module.h"

namespace editor_imaging {
namespace {
LoadableModule g_imaging_module(QStringLiteral("tavol_imaging"), kImagingBackendVersion);
}  // namespace

ImagingBackend& imaging_backend() {
  QString error;
  auto* backend = static_cast<ImagingBackend*>(g_imaging_module.object(&error));
  if (!backend) throw std::runtime_error(error.toStdString());
  return *backend;
}

void preload_imaging_backend() { g_imaging_module.preload(); }

}  // namespace editor_imaging
