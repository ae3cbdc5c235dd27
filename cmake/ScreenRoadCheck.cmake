# The screens' one road to their services: no file under src/ui names the
# session core's process-wide classes or a manager locator, except the
# adapters (files named Network* or Stored*), which are the road itself.
#
# Run at configure time (include with DRV_ROAD_DIR set) and again as a build
# step whenever a file of the folder changes (cmake -DDRV_ROAD_DIR=... -P this
# file); either way a file that breaks the rule fails with its name and what it
# names.
#
#   DRVGlobalInfo / DRVUserDefault     the session record, flags and settings:
#                                      ISessionFacts and ISettingsStore
#   UserInfo:: statics                 the record's archive and copy rules
#   get...Handler() / create...()      the manager facade, feature table and
#                                      event stream locators: a kit hands a
#                                      screen its adapters over the session's
#                                      managers (SessionServices)
#   std::make_shared<Network...>       a screen building its own manager
if(NOT DRV_ROAD_DIR)
  message(FATAL_ERROR "ScreenRoadCheck: DRV_ROAD_DIR is not set")
endif()
set(_road_pattern
  "DRVGlobalInfo|DRVUserDefault|UserInfo::(initWithUserInfo|initWithCoder|fromArchivedData|secretArchiveKeys)|get[A-Za-z]*Handler[(]|create[A-Za-z]*(Handler|Manager)[(]|make_shared<Network[A-Za-z]*Manager>|make_unique<Network[A-Za-z]*Manager>")
file(GLOB_RECURSE _road_files ${DRV_ROAD_DIR}/*.h ${DRV_ROAD_DIR}/*.cpp)
set(_road_faults)
foreach(_file IN LISTS _road_files)
  get_filename_component(_name ${_file} NAME)
  if(_name MATCHES "^(Network|Stored)")
    continue()
  endif()
  file(STRINGS ${_file} _lines REGEX "${_road_pattern}")
  foreach(_line IN LISTS _lines)
    string(REGEX MATCH "${_road_pattern}" _what "${_line}")
    file(RELATIVE_PATH _rel ${DRV_ROAD_DIR}/../.. ${_file})
    list(APPEND _road_faults "  ${_rel}: names ${_what}")
  endforeach()
endforeach()
if(_road_faults)
  list(JOIN _road_faults "\n" _text)
  message(FATAL_ERROR "Screens reach the session and the device managers only through their ports "
                      "(ISessionFacts, ISettingsStore, the adapters a kit builds from SessionServices):\n${_text}")
endif()
