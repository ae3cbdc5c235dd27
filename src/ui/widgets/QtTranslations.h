#pragma once
// Qt's own texts in Chinese: the standard dialogs' and views' words (the
// file tree's column titles "名称", "大小", "类型", "修改日期", "文件夹", the
// buttons of message boxes, the text fields' context menus) come from Qt's
// catalogue "qtbase_zh_CN.qm" in Qt's translations folder. The client's own
// texts are Chinese already.
//
// Threading: GUI thread, after the application object exists.

class QCoreApplication;

// Installs the catalogue on app once (the translator lives as long as app);
// false when the catalogue cannot be read (the English texts stay).
bool installQtTranslations(QCoreApplication &app);
