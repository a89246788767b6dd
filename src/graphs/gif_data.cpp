/*
 * Ties each built-in picture's file name to its bytes, their length and a display size, in one
 * constant table that is searched by name. The table is fixed at compile time and has no count, so
 * a reader walks it from the start until it meets the entry whose name is null.
 */
#include "graphs/gif_data.h"

// The arrays gif_<name>, one per picture, written by the build.
#include "builtin_gifs.inc"

// The second argument has to be the array itself, because sizeof takes the length from its type; a
// pointer would give the size of the pointer instead. The name is passed separately since it
// carries the .gif ending that the array's name lacks.
#define IMAGE(name, bytes, width, height) {name, bytes, sizeof bytes, width, height}

// The extern declaration in the header gives this const array external linkage; without it the
// table would be local to this source. Only logo.gif and the docs_ pictures state a size, for
// example 90 by 30 for the logo. A new picture goes before the null entry, as the search does not
// look past it.
const builtin_image builtin_image_table[] = {
    IMAGE("x.gif", gif_x, 0, 0),
    IMAGE("duplicate.gif", gif_duplicate, 0, 0),
    IMAGE("drive.gif", gif_drive, 0, 0),
    IMAGE("arrowminus.gif", gif_arrowminus, 0, 0),
    IMAGE("arrowplus.gif", gif_arrowplus, 0, 0),
    IMAGE("arrownoexp.gif", gif_arrownoexp, 0, 0),
    IMAGE("all.gif", gif_all, 0, 0),
    IMAGE("downarrow.gif", gif_downarrow, 0, 0),
    IMAGE("uparrow.gif", gif_uparrow, 0, 0),
    IMAGE("lower.gif", gif_lower, 0, 0),
    IMAGE("anim.gif", gif_anim, 0, 0),
    IMAGE("dir.gif", gif_dir, 0, 0),
    IMAGE("file.gif", gif_file, 0, 0),
    IMAGE("go.gif", gif_go, 0, 0),
    IMAGE("host.gif", gif_host, 0, 0),
    IMAGE("net.gif", gif_net, 0, 0),
    IMAGE("question.gif", gif_question, 0, 0),
    IMAGE("time.gif", gif_time, 0, 0),
    IMAGE("check.gif", gif_check, 0, 0),
    IMAGE("uncheck.gif", gif_uncheck, 0, 0),
    IMAGE("down.gif", gif_down, 0, 0),
    IMAGE("down14.gif", gif_down14, 0, 0),
    IMAGE("ddown.gif", gif_ddown, 0, 0),
    IMAGE("right.gif", gif_right, 0, 0),
    IMAGE("right14.gif", gif_right14, 0, 0),
    IMAGE("rright.gif", gif_rright, 0, 0),
    IMAGE("info.gif", gif_info, 0, 0),
    IMAGE("lock.gif", gif_lock, 0, 0),
    IMAGE("defbbarl.gif", gif_defbbarl, 0, 0),
    IMAGE("defbbarr.gif", gif_defbbarr, 0, 0),
    IMAGE("defbbaru.gif", gif_defbbaru, 0, 0),
    IMAGE("addlogdata.gif", gif_addlogdata, 0, 0),
    IMAGE("rebuilddb.gif", gif_rebuilddb, 0, 0),
    IMAGE("editoptions.gif", gif_editoptions, 0, 0),
    IMAGE("createconfig.gif", gif_createconfig, 0, 0),
    IMAGE("createmanyconfigs.gif", gif_createmanyconfigs, 0, 0),
    IMAGE("databaseinfo.gif", gif_databaseinfo, 0, 0),
    IMAGE("deleteconfig.gif", gif_deleteconfig, 0, 0),
    IMAGE("modifydefaultconfig.gif", gif_modifydefaultconfig, 0, 0),
    IMAGE("modifyprefs.gif", gif_modifyprefs, 0, 0),
    IMAGE("generatehtml.gif", gif_generatehtml, 0, 0),
    IMAGE("sendviewbyemail.gif", gif_sendviewbyemail, 0, 0),
    IMAGE("logout.gif", gif_logout, 0, 0),
    IMAGE("openconfig.gif", gif_openconfig, 0, 0),
    IMAGE("quickstart.gif", gif_quickstart, 0, 0),
    IMAGE("saveas.gif", gif_saveas, 0, 0),
    IMAGE("scheduling.gif", gif_scheduling, 0, 0),
    IMAGE("logo.gif", gif_logo, 90, 30),
    IMAGE("docslogo.gif", gif_docslogo, 0, 0),
    IMAGE("titleedge.gif", gif_titleedge, 0, 0),
    IMAGE("docspicture.gif", gif_docspicture, 0, 0),
    IMAGE("updatedb.gif", gif_updatedb, 0, 0),
    IMAGE("expiredatabase.gif", gif_expiredatabase, 0, 0),
    IMAGE("convertdatabase.gif", gif_convertdatabase, 0, 0),
    IMAGE("viewdocs.gif", gif_viewdocs, 0, 0),
    IMAGE("viewstats.gif", gif_viewstats, 0, 0),
    IMAGE("admin.gif", gif_admin, 0, 0),
    IMAGE("docs_wwwroot_directory.gif", gif_docs_wwwroot_directory, 400, 272),
    IMAGE("docs_mmc1.gif", gif_docs_mmc1, 400, 271),
    IMAGE("docs_cgibin_VD.gif", gif_docs_cgibin_VD, 400, 376),
    IMAGE("docs_cgibin_permission.gif", gif_docs_cgibin_permission, 400, 407),
    IMAGE("docs_varnelt_permission.gif", gif_docs_varnelt_permission, 400, 415),
    IMAGE("docs_varnelt_VD.gif", gif_docs_varnelt_VD, 400, 376),
    {nullptr, nullptr, 0, 0, 0},
};

#undef IMAGE

// Compares the whole name, with case and ending, so logo does not find logo.gif. The result points
// into the constant table, stays valid for the whole run and is not to be freed.
const builtin_image* find_builtin_image(std::string_view name) {
  // The null check comes before the comparison, which would otherwise read through a null pointer
  // at the last entry.
  for (const builtin_image* image = builtin_image_table; image->name; ++image) {
    if (name == image->name) return image;
  }
  return nullptr;
}
