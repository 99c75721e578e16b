// The built-in texts, as they read: one row per language (its tag, as the string packages and
// PlatformLang name it), one text per string id from STR_LANGUAGE_NAME to STR_KEY_MENU; the ids
// after them up to MENU_STRING_COUNT are empty in every language. The first row is the language
// the driver falls back to. How to change a text or add a language: hii/TextPacker.h.
#pragma once

#include "hii/MenuStrings.h"
#include "hii/TextPacker.h"

constexpr text_packer::LANGUAGE_TEXTS<STR_KEY_MENU> MENU_TEXTS[] = {
    {"en-US",
     {
         u"English",  // STR_LANGUAGE_NAME
         u" Boot Menu ",  // STR_BOOT_MENU
         u" App Menu ",  // STR_APP_MENU
         u"Boot",  // STR_BOOT
         u"[↑↓]-Move [←→]-Collapse/Expand [Enter]-Select [ESC]-Exit [Tab]-Switch Menu",  // STR_MENU_HELP
         u"[↑↓]-Move [←→]-Collapse/Expand [Enter]-Select [ESC]-Exit",  // STR_MENU_HELP_NO_TAB
         u"Keys used to view or configure devices: ↑ and ↓ arrows Select a device. '+' and '-' move the device up or down. 'Shift + 1' enables or disables a device. 'Del' deletes an unprotected device.",  // STR_PAGE_HELP
         u"Boot Priority Order",  // STR_BOOT_PRIORITY_ORDER
         u"Ctrl",  // STR_KEY_CTRL
         u"Alt",  // STR_KEY_ALT
         u"Shift",  // STR_KEY_SHIFT
         u"Logo",  // STR_KEY_LOGO
         u"Menu",  // STR_KEY_MENU
     }},
    {"fr-FR",
     {
         u"Français",  // STR_LANGUAGE_NAME
         u" Menu de démarrage ",  // STR_BOOT_MENU
         u" Menu des applications ",  // STR_APP_MENU
         u"Démarrer",  // STR_BOOT
         u"[↑↓]-Déplacer [←→]-Réduire/Développer [Enter]-Sélectionner [ESC]-Quitter [Tab]-Changer de menu",  // STR_MENU_HELP
         u"[↑↓]-Déplacer [←→]-Réduire/Développer [Enter]-Sélectionner [ESC]-Quitter",  // STR_MENU_HELP_NO_TAB
         u"Touches utilisées pour afficher ou configurer les dispositifs : Flèches ↑ et ↓ pour sélectionner un périphérique. '+' et '-' déplacent le périphérique vers le haut ou vers le bas. 'Maj + 1' active ou désactive un périphérique. 'Suppr' supprime un périphérique non protégé.",  // STR_PAGE_HELP
         u"Ordre de priorité au démarrage",  // STR_BOOT_PRIORITY_ORDER
         u"Ctrl",  // STR_KEY_CTRL
         u"Alt",  // STR_KEY_ALT
         u"Maj",  // STR_KEY_SHIFT
         u"Logo",  // STR_KEY_LOGO
         u"Menu",  // STR_KEY_MENU
     }},
    {"ja-JP",
     {
         u"日本語",  // STR_LANGUAGE_NAME
         u" ブート・メニュー ",  // STR_BOOT_MENU
         u" アプリケーション・メニュー ",  // STR_APP_MENU
         u"ブート",  // STR_BOOT
         u"[↑↓]- 移動 [←→]- 縮小/展開 [Enter]- 選択 [Esc]- 終了 [Tab]- メニューを切り替え",  // STR_MENU_HELP
         u"[↑↓]- 移動 [←→]- 縮小/展開 [Enter]- 選択 [Esc]- 終了",  // STR_MENU_HELP_NO_TAB
         u"デバイスの表示または構成に使用するキー: ↑ and ↓ arrows Select a device.'+' および'-' でデバイスを上下に移動します。'Shift + 1' でデバイスを有効化または無効化できます。'Del' で保護されていないデバイスを削除します。",  // STR_PAGE_HELP
         u"ブート優先順位",  // STR_BOOT_PRIORITY_ORDER
         u"Ctrl",  // STR_KEY_CTRL
         u"Alt",  // STR_KEY_ALT
         u"Shift",  // STR_KEY_SHIFT
         u"Logo",  // STR_KEY_LOGO
         u"Menu",  // STR_KEY_MENU
     }},
    {"ko-KR",
     {
         u"한국말",  // STR_LANGUAGE_NAME
         u" 부팅 메뉴 ",  // STR_BOOT_MENU
         u" 응용 프로그램 메뉴 ",  // STR_APP_MENU
         u"부팅",  // STR_BOOT
         u"[↑↓]-이동, [←→]-축소/확장, [Enter]-선택, [ESC]-종료, [Tab]-메뉴 전환",  // STR_MENU_HELP
         u"[↑↓]-이동, [←→]-축소/확장, [Enter]-선택, [ESC]-종료",  // STR_MENU_HELP_NO_TAB
         u"장치를 보거나 구성하는 데 사용하는 키: ↑ 및 ↓ 화살표를 사용하여 장치를 선택합니다. '+' 및 '-'를 사용하면 장치를 위로 또는 아래로 이동할 수 있습니다. 'Shift + 1'을 사용하면 장치를 활성화 또는 비활성화할 수 있고, 'Del' 키를 사용하면 보호되지 않은 장치를 삭제할 수 있습니다.",  // STR_PAGE_HELP
         u"부팅 우선 순위 순서",  // STR_BOOT_PRIORITY_ORDER
         u"Ctrl",  // STR_KEY_CTRL
         u"Alt",  // STR_KEY_ALT
         u"Shift",  // STR_KEY_SHIFT
         u"로고",  // STR_KEY_LOGO
         u"메뉴",  // STR_KEY_MENU
     }},
};
