/*
 * Draws the video of one attached player into an OpenGL widget. attach() and initializeGL() can
 * come in either order, and whichever finds both a player and a GL context makes the render
 * context, which then lets a waiting stream open. From then on mpv asks for repaints through
 * onUpdate() and paintGL() renders the current frame. Making and freeing the render context both
 * need the GL context to be current.
 */
#include "ui/widgets/media/player/MpvVideoView.h"

#include "common/LogHelpers.h"
#include "ui/widgets/media/player/MpvVideoPlayer.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <mpv/render_gl.h>

namespace {

// mpv looks up its GL functions through this while the render context is made, so a context has to
// be current.
void *procAddress(void *, const char *name) {
  QOpenGLContext *context = QOpenGLContext::currentContext();
  return context ? reinterpret_cast<void *>(context->getProcAddress(name)) : nullptr;
}

}  // namespace

MpvVideoView::MpvVideoView(QWidget *parent) : QOpenGLWidget(parent) {
  // paintGL() fills every pixel, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

MpvVideoView::~MpvVideoView() {
  if (m_render) {
    makeCurrent();
    freeRenderContext();
    doneCurrent();
  }
}

void MpvVideoView::attach(MpvVideoPlayer *player) {
  if (m_player == player) return;
  if (m_render) {
    makeCurrent();
    freeRenderContext();
    doneCurrent();
  }
  m_player = player;
  // Before the widget is first initialized there is no context, and initializeGL() does this step
  // instead.
  if (context() && context()->isValid()) {
    makeCurrent();
    createRenderContext();
    doneCurrent();
  }
  update();
}

void MpvVideoView::detach(MpvVideoPlayer *player) {
  // A player that has already been replaced must not free the render context of its successor.
  if (m_player != player) return;
  if (m_render) {
    makeCurrent();
    freeRenderContext();
    doneCurrent();
  }
  m_player = nullptr;
  update();
}

void MpvVideoView::initializeGL() {
  // A context that goes (the widget moved to another window) takes the
  // render context with it; the next one makes it again.
  connect(
      context(), &QOpenGLContext::aboutToBeDestroyed, this,
      [this] {
        makeCurrent();
        freeRenderContext();
        doneCurrent();
      },
      Qt::DirectConnection);
  createRenderContext();
}

void MpvVideoView::paintGL() {
  if (!m_render) {
    QOpenGLFunctions *gl = context()->functions();
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  const qreal ratio = devicePixelRatioF();
  // The widget's size is in logical units and the framebuffer's in pixels: 800 x 450 at a ratio of
  // 1.5 gives 1200 x 675. QOpenGLWidget draws into a framebuffer of its own, so the id is not
  // simply 0.
  mpv_opengl_fbo fbo{static_cast<int>(defaultFramebufferObject()), static_cast<int>(width() * ratio),
                     static_cast<int>(height() * ratio), 0};
  // OpenGL's default origin is at the bottom left, so without the flip the picture would be upside
  // down.
  int flipY = 1;
  mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                               {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
  mpv_render_context_render(m_render, params);
  ++m_frames;
}

void MpvVideoView::createRenderContext() {
  if (m_render || !m_player || !m_player->handle()) return;
  mpv_opengl_init_params init{&procAddress, nullptr};
  int advanced = 0;
  mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
                               {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init},
                               {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
  if (mpv_render_context_create(&m_render, m_player->handle(), params) < 0) {
    printLog(QStringLiteral("player: no render context for the picture"));
    m_render = nullptr;
    return;
  }
  mpv_render_context_set_update_callback(m_render, &MpvVideoView::onUpdate, this);
  // Comes last because the player may send loadfile at once, which needs the render context in
  // place.
  m_player->renderReady();
}

// Does nothing on a second call, so the several teardown paths can overlap.
void MpvVideoView::freeRenderContext() {
  if (!m_render) return;
  // After the free returns mpv calls onUpdate no more.
  mpv_render_context_set_update_callback(m_render, nullptr, nullptr);
  mpv_render_context_free(m_render);
  m_render = nullptr;
}

void MpvVideoView::onUpdate(void *context) {
  // On one of mpv's threads: only a queued repaint.
  QMetaObject::invokeMethod(static_cast<MpvVideoView *>(context), qOverload<>(&QWidget::update),
                            Qt::QueuedConnection);
}
