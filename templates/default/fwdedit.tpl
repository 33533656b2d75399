||set||title||Forward||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Forward: ||h_subject_raw||</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
<form class="box compose" method="post" action="||action||" enctype="multipart/form-data" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="cmd" value="send">
<input type="hidden" name="fld" value="||fld||">
<input type="hidden" name="item" value="||item||">
<input type="hidden" name="fwdedit" value="||fwdedit||">
<label>To (addresses or address-book names, separated by commas)
||ifdef||spelled||
<input type="text" name="to" value="||a_from||" autocapitalize="none" spellcheck="false" autocomplete="off">
||else||
<input type="text" name="to" value="" autocapitalize="none" spellcheck="false" autocomplete="off">
||endif||
</label>
<label>Or pick from your address book (used when To is empty)
<select name="tolist"><option>||tolist||</option></select>
</label>
<label>Cc
||ifdef||spelled||
<input type="text" name="cc" value="||h_cc||" autocapitalize="none" spellcheck="false" autocomplete="off">
||else||
<input type="text" name="cc" value="" autocapitalize="none" spellcheck="false" autocomplete="off">
||endif||
</label>
<label>Bcc
||ifdef||spelled||
<input type="text" name="bcc" value="||h_bcc||" autocapitalize="none" spellcheck="false" autocomplete="off">
||else||
<input type="text" name="bcc" value="" autocapitalize="none" spellcheck="false" autocomplete="off">
||endif||
</label>
<label>Subject
||ifdef||spelled||
<input type="text" name="subject" value="||h_subject||">
||else||
<input type="text" name="subject" value="Fwd: ||h_subject_raw||">
||endif||
</label>
<label>Message
<textarea name="message" rows="14">
||quote_body||
</textarea>
</label>
||include||editor.inc||
<fieldset>
<legend>Attachments</legend>
<label class="check"><input type="checkbox" name="fwdedit_attachments" value="on" ||fwdedit_attachments||> The files of the forwarded message</label>
<label>File 1 <input type="file" name="attach"></label>
<label>File 2 <input type="file" name="attach2"></label>
<label>File 3 <input type="file" name="attach3"></label>
<label>File 4 <input type="file" name="attach4"></label>
</fieldset>
<label class="check"><input type="checkbox" name="copyself" value="on" ||copyself||> Keep a copy in the sent folder</label>
<details>
<summary>More options</summary>
<label>Your address (Reply-to)
<input type="text" name="reply" value="||reply||" autocapitalize="none" spellcheck="false">
</label>
<label>Priority
<select name="h_priority"><option value="">Normal</option><option value="1 (Highest)">High</option><option value="5 (Lowest)">Low</option></select>
</label>
<label class="check"><input type="checkbox" name="addsig" value="on" ||addsig||> Add my signature</label>
<label class="check"><input type="checkbox" name="send_autocc" value="on" ||send_autocc||> Send a copy to myself</label>
</details>
<div class="buttons">
<button type="submit" name="send" value="Send">Send</button>
<button type="submit" class="second" name="spell_check" value="on">Check spelling</button>
</div>
</form>
</main>
||include||foot.inc||
