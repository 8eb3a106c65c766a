/*
 * Puts the job values of the one record back to empty texts, zero numbers and cleared flags, the
 * same defaults the JobParams declaration gives them.
 */
#include "job/data_param.h"

namespace komavil {

void init_variables(JobParams& p) {
    p.Codefile = "";
    p.file_inp = "";
    p.file_dat = "";
    p.file_out = "";
    p.title = "";
    p.spgr = "";
    p.transhkl = {};
    p.transf_ind = false;
    // Friedel is the one flag reset to true rather than false, as in its JobParams default.
    p.Friedel = true;
    p.epsg = 0;
    p.eps_given = false;
    p.kv = {};
    p.prop = false;
    p.domain = false;
    p.scal_fact = 0;
    p.scale_given = false;
    p.cel = {};
    p.ang = {};
    p.cell_given = false;
    p.wavel = 0;
    p.wave_given = false;
    p.hkl_type = 0;
    p.powder = false;
    p.twinned = false;
    p.nmat = 0;
    p.twin_name = "";
    p.itwin = 0;
    p.tr = {};
    p.itransf = false;
    // Clears all nmax + 1 domain matrices, twin[0] included, not only the first nmat.
    p.twin = {};
    p.ubm = {};
    p.iubm = false;
    p.machine = "";
    p.twin_SpG = "";
    p.iSPg = false;
}

} // namespace komavil
