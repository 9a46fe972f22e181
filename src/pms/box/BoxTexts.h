// Every text of the message box's screens in one place: what the user reads,
// the image names the hosts resolve to the app's artwork, date patterns,
// preference keys of the refresh views, and the lines the screens log.
// "%@" stands for the theme name in image names and for the error's description
// in failure lines.
#pragma once

namespace norva::pms::box::text {

// --- images (resolved by hosts under the app's resources) ---------------------
inline constexpr char kHeader[] = "PMS.bundle/images/%@_header.png";
inline constexpr char kBtnCloseOff[] = "PMS.bundle/images/%@_btn_close_off.png";
inline constexpr char kBtnCloseOn[] = "PMS.bundle/images/%@_btn_close_on.png";
inline constexpr char kBtnSettingOff[] = "PMS.bundle/images/%@_btn_setting_off.png";
inline constexpr char kBtnSettingOn[] = "PMS.bundle/images/%@_btn_setting_on.png";
inline constexpr char kBtnBackOff[] = "PMS.bundle/images/%@_btn_back_off.png";
inline constexpr char kBtnBackOn[] = "PMS.bundle/images/%@_btn_back_on.png";
inline constexpr char kIconPic[] = "PMS.bundle/images/%@_icon_pic.png";
inline constexpr char kCheckOn[] = "PMS.bundle/images/%@_check_on.png";
inline constexpr char kMsgBoxBgNew[] = "PMS.bundle/images/%@_msg_box_bg_new.png";
inline constexpr char kSkinColor[] = "PMS.bundle/images/skin_color_%@.png";
inline constexpr char kAlimBg[] = "PMS.bundle/images/alim_bg.png";
inline constexpr char kArrowOff[] = "PMS.bundle/images/arrow_off.png";
inline constexpr char kArrowOn[] = "PMS.bundle/images/arrow_on.png";
inline constexpr char kCheckOff[] = "PMS.bundle/images/check_off.png";
inline constexpr char kSettingBg[] = "PMS.bundle/images/setting_bg.png";
inline constexpr char kSkinBg[] = "PMS.bundle/images/skin_bg.png";
inline constexpr char kMsgBoxBg[] = "PMS.bundle/images/msg_box_bg.png";
inline constexpr char kDateLineBg[] = "PMS.bundle/images/date_line.png";
inline constexpr char kPhotoFrame[] = "PMS.bundle/images/photo_frame.png";
// The pull-to-refresh arrow, our own picture.
inline constexpr char kRefreshArrow[] = "PMS.bundle/images/refresh_arrow.png";

// --- message box ---------------------------------------------------------------
inline constexpr char kInBox[] = "IN BOX";
inline constexpr char kClose[] = "Close";
inline constexpr char kBack[] = "Back";
inline constexpr char kSave[] = "Save";
inline constexpr char kNoData[] = "데이터가 존재하지 않습니다.";
inline constexpr char kDelete[] = "삭제";

// --- conversation ----------------------------------------------------------------
inline constexpr char kImageViewTitle[] = "이미지 보기";
inline constexpr char kHeaderPull[] = "최신 메시지를 보시려면 아래로 당기세요.";
inline constexpr char kHeaderRelease[] = "최신 메시지를 보시려면 당겼다 놓으세요.";
inline constexpr char kHeaderLoading[] = "새 메시지를 가져오는 중...";
inline constexpr char kFooterPull[] = "이전 메시지를 보시려면 위로 당기세요.";
inline constexpr char kFooterRelease[] = "이전 메시지를 보시려면 당겼다 놓으세요.";
inline constexpr char kFooterLoading[] = "메시지를 가져오는 중...";
inline constexpr char kLastUpdated[] = "Last Updated: %@";
inline constexpr char kHeaderLastRefreshKey[] = "OvelaRefreshTableHeaderView_LastRefresh";
inline constexpr char kFooterLastRefreshKey[] = "OvelaRefreshTableFooterView_LastRefresh";

// --- image viewer ----------------------------------------------------------------
inline constexpr char kDownloadFailed[] = "이미지 다운로드가 실패했습니다";
inline constexpr char kSaveTitle[] = "저장";
inline constexpr char kSaved[] = "사진이 갤러리에 저장되었습니다.";
// Our own: the album writer said no (read-only or full folder).
inline constexpr char kSaveFailed[] = "사진을 저장하지 못했습니다.";
inline constexpr char kProgressStart[] = "0 / %f (0%%)";
inline constexpr char kProgress[] = "%.0f / %.0f (%.0f%%)";
// Our own: the server sent no length, so there is no share to show.
inline constexpr char kProgressUnknown[] = "%.0f / ?";

// --- settings and themes -------------------------------------------------------------
inline constexpr char kSettingTitle[] = "설정";
inline constexpr char kRowMsgCaption[] = "메시지 수신 설정";
inline constexpr char kRowMsgText[] = "메시지를 수신합니다.";
inline constexpr char kRowVibrationCaption[] = "진동 알림 설정";
inline constexpr char kRowVibrationText[] = "메시지 수신시 진동으로 알립니다.";
inline constexpr char kRowThemeCaption[] = "스킨 테마 설정";
inline constexpr char kRowThemeText[] = "스킨 컬러를 설정할 수 있습니다.";
inline constexpr char kThemePanelTitle[] = "스킨 테마 설정";
inline constexpr char kThemePanelLine[] = "마음에 드는 테마를 선택하세요.";

// --- date patterns -------------------------------------------------------------------
inline constexpr char kRegDateFormat[] = "yyyyMMddHHmmss";
inline constexpr char kDayFormat[] = "yyyyMMdd";
inline constexpr char kTimeOfDay[] = "a h:mm";
inline constexpr char kDayOfList[] = "yyyy.MM.dd";
inline constexpr char kDateLineFormat[] = "yyyy년 M월 d일 EEEE";
inline constexpr char kLastUpdatedFormat[] = "yyyy.MM.dd a h:mm";
inline constexpr char kAm[] = "AM";
inline constexpr char kPm[] = "PM";

// --- store conditions ------------------------------------------------------------------
inline constexpr char kGroupCondition[] = "WHERE MSG_CODE = '%@'";

// --- log lines ---------------------------------------------------------------------------
inline constexpr char kLogStrRequestUrl[] = "strRequestUrl :%@";
inline constexpr char kLogUnknownTheme[] = "PMS theme unknown : {}, drawn as green";
inline constexpr char kLogRichRefused[] = "PMS rich message refused : {} : {}";
inline constexpr char kLogSaveFailed[] = "PMS image save failed : {}";
inline constexpr char kLogSaved[] = "PMS image saved : {}";
inline constexpr char kLogViewerFailed[] = "PMS image viewer download failed : {} : {}";
inline constexpr char kLogTooManyImages[] = "PMS message {} names {} images; the first {} are shown";
inline constexpr char kLogDeleteFailed[] = "PMS group {} could not be deleted; nothing was removed";

}  // namespace norva::pms::box::text
