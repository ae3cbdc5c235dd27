#pragma once
// Qt's own texts in Chinese: the standard dialogs' and views' words (the
// file tree's column titles "名称", "大小", "类型", "修改日期", "文件夹", the
// buttons of message boxes, the text fields' context menus) come from Qt's
// catalogue in Qt's translations folder (the system locale's when it is a
// Chinese one, else zh_CN). The client's own texts are Chinese already.
//
// Threading: GUI thread, after the application object exists.

#include <memory>

class QTranslator;

// Installs the catalogue and hands back its translator: Qt's texts are
// Chinese while the caller keeps it (a translator takes itself out when it
// goes). Empty when the catalogue cannot be read (the English texts stay).
std::unique_ptr<QTranslator> installQtTranslations();
