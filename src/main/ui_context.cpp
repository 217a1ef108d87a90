/*
 * Wraps a context handle in a repaint callable; a null handle does nothing.
 */
#include "main/ui_context.h"

RepaintCallback repaint_callback(UiContextHandle ctx) {
  return [ctx = std::move(ctx)] {
    if (ctx) ctx->request_repaint();
  };
}
