#pragma once
// The picture of the player: an OpenGL widget into which mpv draws the
// current player object's video through its render API. Without a player,
// or before the first frame, it is black.
//
// The render context belongs to the view and to one player at a time; it is
// made when both the GL context and the player are there, and freed (with
// the GL context current) before the player's core goes, when another
// player takes the view, and when the GL context is destroyed (a new one
// makes it again).
//
// Needs a GL context: a real or virtual X server (Mesa's llvmpipe under
// Xvfb); the offscreen platform has none.
//
// Threading: GUI thread; mpv's update callback only queues a repaint.

#include <QOpenGLWidget>
#include <QPointer>

struct mpv_render_context;
class MpvVideoPlayer;

class MpvVideoView : public QOpenGLWidget {
  Q_OBJECT
 public:
  explicit MpvVideoView(QWidget *parent = nullptr);
  ~MpvVideoView() override;

  // Draws this player's video from now on.
  void attach(MpvVideoPlayer *player);
  // The player is going away: its render context is freed first.
  void detach(MpvVideoPlayer *player);
  bool hasRenderContext() const { return m_render != nullptr; }
  // Frames drawn from a player so far (tests wait for the first).
  int framesDrawn() const { return m_frames; }

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  void createRenderContext();
  void freeRenderContext();
  static void onUpdate(void *context);

  QPointer<MpvVideoPlayer> m_player;
  mpv_render_context *m_render = nullptr;
  int m_frames = 0;
};
